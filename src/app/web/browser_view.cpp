/*
 * Wraps the web server and turns the names that viewers send into typed keys for the caller's
 * handler.
 */
#include "app/web/browser_view.hpp"

namespace tavolir {

TBrowserView::TBrowserView(boost::asio::io_context& io, std::function<void(TKeyName)> onKey,
                           TWebLimits limits)
    : FServer(
          io,
          [onKey = std::move(onKey)](std::string_view name) {
              // A valid key returns true even when onKey is empty, so its viewer stays connected.
              auto key = ParseKeyName(name);
              if (!key) return false;
              if (onKey) onKey(*key);
              return true;
          },
          limits) {}

TBrowserView::~TBrowserView() {
    Close();
}

void TBrowserView::Open(const std::string& address, std::uint16_t port) {
    FServer.Open(address, port);
}

void TBrowserView::Close() {
    FServer.Close();
}

} // namespace tavolir
