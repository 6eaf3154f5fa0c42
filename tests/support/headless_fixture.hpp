// The headless program's parts on an io_context of the test's, with the virtual
// LCD opened as the applet opens it, noting every soft-button mask.
#pragma once

#include "app/headless/lcd_output.hpp"
#include "lcd/device/key_pacer.hpp"
#include "lcd/device/key_state.hpp"
#include "lcd/device/virtual_lcd.hpp"
#include "platform/asio/asio_ui_thread.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <vector>

namespace tavolir::test {

class THeadlessFixture : public ::testing::Test {
  protected:
    THeadlessFixture() {
        TLgLcdOpenContext open;
        open.SoftButtonsCallback = [](std::int32_t, std::uint32_t mask, void* self) {
            static_cast<THeadlessFixture*>(self)->Masks.push_back(mask);
            return 0;
        };
        open.SoftButtonsContext = this;
        Lcd.Open(open);
    }
    // Runs the io_context until the masks reach count or the time is up.
    void RunUntilMasks(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(3)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (Masks.size() < count && std::chrono::steady_clock::now() < end) {
            Io.restart();
            Io.run_for(std::chrono::milliseconds(10));
        }
    }
    boost::asio::io_context Io;
    TVirtualLcd Lcd;
    TKeyLatch Latch;
    TAsioUiThread Ui{Io};
    TKeyPacer Keys{Ui, [this](std::uint32_t mask) { Lcd.SetSoftButtons(mask); }, Latch,
                   std::chrono::milliseconds(5)};
    THeadlessContext Context{Io, Keys};
    std::vector<std::uint32_t> Masks;
};

} // namespace tavolir::test
