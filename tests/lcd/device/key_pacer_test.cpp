// The key pacer: every source's keys one after the other, each a press of its
// own on the keyboard's paths, and a flood cut short.
#include "lcd/device/key_pacer.hpp"
#include "support/fake_ui_thread.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavolir::test {
namespace {

class KeyPacerTest : public ::testing::Test {
  protected:
    // What reached the keyboard's paths and when: "12:mask 1", "42:media 176".
    std::vector<std::string> Seen;
    std::uint64_t Now = 0;
    TFakeUiThread Ui;
    TKeyLatch Latch;
    TKeyPacer Pacer{Ui,
                    [this](std::uint32_t mask) {
                        Seen.push_back(std::to_string(Now) + ":mask " + std::to_string(mask));
                    },
                    Latch, std::chrono::milliseconds(30)};

    void Advance(std::uint64_t ms) {
        for (std::uint64_t i = 0; i < ms; ++i) {
            ++Now;
            Ui.Advance(1);
            for (std::uint32_t key : {VkMediaNextTrack, VkMediaPrevTrack})
                if (Latch.WasPressedSinceLastQuery(key))
                    Seen.push_back(std::to_string(Now) + ":media " + std::to_string(key));
        }
    }
};

TEST_F(KeyPacerTest, SourcesTakeTurnsEachKeyPressedHeldReleasedAndLeftReleased) {
    std::vector<std::string> done;
    // A source that hands its next key when one is over, and a second source
    // handing one key meanwhile.
    Pacer.Press(TKeyName::A, [&] {
        done.push_back(std::to_string(Now) + ":A");
        Pacer.Press(TKeyName::Next, [&] { done.push_back(std::to_string(Now) + ":next"); });
    });
    Pacer.Press(TKeyName::D, [&] { done.push_back(std::to_string(Now) + ":D"); });
    EXPECT_EQ(Pacer.Waiting(), 1u);
    Advance(200);
    EXPECT_EQ(Seen, (std::vector<std::string>{"0:mask 1", "30:mask 0", "60:mask 8", "90:mask 0",
                                              "120:media 176"}));
    EXPECT_EQ(done, (std::vector<std::string>{"60:A", "120:D", "150:next"}));
    EXPECT_EQ(Pacer.Waiting(), 0u);
}

TEST_F(KeyPacerTest, AFloodOfOfferedKeysIsCutShort) {
    int taken = 0;
    for (int i = 0; i < 40; ++i)
        taken += Pacer.Offer(TKeyName::B);
    EXPECT_EQ(taken, 1 + static_cast<int>(MaxWaitingKeys)) << "one pressed, the rest waiting";
    Advance(60 * 40);
    EXPECT_EQ(Seen.size(), 2 * (1 + MaxWaitingKeys));
    EXPECT_TRUE(Pacer.Offer(TKeyName::B)) << "room again once they are played";
}

TEST_F(KeyPacerTest, AMapTapsPressesAreAllTakenAndEachReadByThePollInTime) {
    // The farthest airfield from none selected: 21 Next presses, offered at once.
    for (int i = 0; i < 21; ++i)
        EXPECT_TRUE(Pacer.Offer(TKeyName::Next)) << "press " << i;
    Advance(21 * 30);
    ASSERT_EQ(Seen.size(), 21u) << "each a press of its own";
    EXPECT_EQ(Seen.back(), "600:media 176") << "over in well under a second";
}

} // namespace
} // namespace tavolir::test
