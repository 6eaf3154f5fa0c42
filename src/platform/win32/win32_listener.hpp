// The telemetry listener on Windows: a non-blocking socket whose accept, read
// and close notifications arrive as window messages (WSAAsyncSelect), so every
// event runs on the user-interface thread.
#pragma once

#include "platform/client_cap.hpp"
#include "platform/win32/message_window.hpp"

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

    enum class TState {
        Listening,
        PortInUse, // another program holds the port
        Failed,    // any other socket error
    };
    // Listens on every IPv4 address of the machine. When the port cannot be
    // opened (another program holds it, or any other socket error) it is
    // tried again every RetryInterval until it opens; OnState tells each
    // attempt's outcome that differs from the last.
    void Listen(std::uint16_t port);
    static constexpr UINT RetryIntervalMs = 2000;

    // The state, and the Windows socket error behind it (0 when listening).
    std::function<void(TState state, int errorCode)> OnState;
    std::uint16_t Port() const { return FPort; }

    // Reads and disconnects name their client (its socket).
    std::function<void()> OnAccept;
    std::function<void(std::uint64_t client, std::string_view text)> OnClientRead;
    std::function<void(std::uint64_t client)> OnClientDisconnect;
    // The handler sets the code to 0 to silence the error.
    std::function<void(int& errorCode)> OnClientError;
    // Right after OnAccept: the new client and its peer's address ("127.0.0.1").
    std::function<void(std::uint64_t client, const std::string& peer)> OnClientConnect;

    std::size_t ClientCount() const { return FClients.size(); }

  private:
    static constexpr UINT WM_TAVOLIR_SOCKET = WM_APP + 0x101;

    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void TryListen();
    void Accept();
    void Read(SOCKET client);
    void Error(SOCKET client, int errorCode);
    void Disconnect(SOCKET client);

    static constexpr UINT_PTR RetryTimerId = 1;

    TMessageWindow FWindow;
    bool FStarted = false;
    std::uint16_t FPort = 0;
    std::optional<std::pair<TState, int>> FReported;
    SOCKET FListener = INVALID_SOCKET;
    // One buffer for every read: a read is taken in one call, so a flood of
    // small writes costs no allocation and no clearing per notification.
    std::vector<char> FBuffer;
    std::set<SOCKET> FClients;
    TClientCap<SOCKET> FCap;
};

} // namespace tavolir
