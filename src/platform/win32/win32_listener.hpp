// The telemetry listener on Windows: a non-blocking socket whose accept, read
// and close notifications arrive as window messages (WSAAsyncSelect), so every
// event runs on the user-interface thread.
#pragma once

#include "platform/client_cap.hpp"
#include "platform/win32/message_window.hpp"

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string_view>

namespace tavolir {

class TWin32Listener {
  public:
    // One read hands over at most this many bytes; the rest comes with the next.
    static constexpr std::size_t MaxReadBytes = 64 * 1024;

    // At most maxClients connections are open at once; a newcomer at the cap
    // closes the one that has been silent the longest (TClientCap).
    explicit TWin32Listener(std::size_t maxClients = DefaultMaxClients);
    ~TWin32Listener();
    TWin32Listener(const TWin32Listener&) = delete;
    TWin32Listener& operator=(const TWin32Listener&) = delete;

    // Listens on every IPv4 address of the machine; throws std::runtime_error
    // with the socket error when the port cannot be opened.
    void Open(std::uint16_t port);

    // Reads and disconnects name their client (its socket).
    std::function<void()> OnAccept;
    std::function<void(std::uint64_t client, std::string_view text)> OnClientRead;
    std::function<void(std::uint64_t client)> OnClientDisconnect;
    // The handler sets the code to 0 to silence the error.
    std::function<void(int& errorCode)> OnClientError;

    std::size_t ClientCount() const { return FClients.size(); }

  private:
    static constexpr UINT WM_TAVOLIR_SOCKET = WM_APP + 0x101;

    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void Accept();
    void Read(SOCKET client);
    void Error(SOCKET client, int errorCode);
    void Disconnect(SOCKET client);

    TMessageWindow FWindow;
    bool FStarted = false;
    SOCKET FListener = INVALID_SOCKET;
    std::set<SOCKET> FClients;
    TClientCap<SOCKET> FCap;
};

} // namespace tavolir
