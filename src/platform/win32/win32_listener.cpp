#include "platform/win32/win32_listener.hpp"

#include "platform/listen_socket.hpp"

#include <ws2tcpip.h>

namespace tavolir {

TWin32Listener::TWin32Listener(std::size_t maxClients)
    : FWindow([this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
          return HandleMessage(message, wParam, lParam, result);
      }),
      FBuffer(MaxReadBytes), FCap(maxClients) {
    WSADATA data;
    FStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

TWin32Listener::~TWin32Listener() {
    KillTimer(FWindow.Handle(), RetryTimerId);
    for (SOCKET client : FClients)
        closesocket(client);
    if (FListener != INVALID_SOCKET) closesocket(FListener);
    if (FStarted) WSACleanup();
}

void TWin32Listener::Listen(std::uint16_t port) {
    FPort = port;
    TryListen();
}

void TWin32Listener::TryListen() {
    int code = 0;
    bool portTaken = false;
    SOCKET listener = INVALID_SOCKET;
    if (!FStarted) {
        WSADATA data;
        code = WSAStartup(MAKEWORD(2, 2), &data);
        FStarted = code == 0;
    }
    if (FStarted) {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener == INVALID_SOCKET) code = WSAGetLastError();
    }
    if (listener != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(FPort);
        // Another program on the port is an error, not something to share it with.
        const TListenResult listening = BindAndListen(
            listener, reinterpret_cast<const sockaddr*>(&address), sizeof address, SOMAXCONN);
        code = listening.Error;
        portTaken = listening.PortTaken;
        if (listening &&
            WSAAsyncSelect(listener, FWindow.Handle(), WM_TAVOLIR_SOCKET, FD_ACCEPT) != 0)
            code = WSAGetLastError();
        if (code != 0) {
            closesocket(listener);
            listener = INVALID_SOCKET;
        }
    }
    TState state = TState::Listening;
    if (listener != INVALID_SOCKET) {
        FListener = listener;
        KillTimer(FWindow.Handle(), RetryTimerId);
    } else {
        state = portTaken ? TState::PortInUse : TState::Failed;
        SetTimer(FWindow.Handle(), RetryTimerId, RetryIntervalMs, nullptr);
    }
    const std::pair<TState, int> outcome{state, code};
    if (FReported == outcome) return;
    FReported = outcome;
    if (OnState) OnState(state, code);
}

bool TWin32Listener::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_TIMER && wParam == RetryTimerId) {
        if (FListener == INVALID_SOCKET) TryListen();
        result = 0;
        return true;
    }
    if (message != WM_TAVOLIR_SOCKET) return false;
    result = 0;
    auto socket = static_cast<SOCKET>(wParam);
    int event = WSAGETSELECTEVENT(lParam);
    int error = WSAGETSELECTERROR(lParam);
    if (socket == FListener) {
        if (event == FD_ACCEPT) Accept();
        return true;
    }
    // Notifications still queued for a client that is already closed.
    if (!FClients.count(socket)) return true;
    if (event == FD_READ) {
        if (error)
            Error(socket, error);
        else
            Read(socket);
    } else if (event == FD_CLOSE) {
        if (error) Error(socket, error);
        if (FClients.count(socket)) Disconnect(socket);
    }
    return true;
}

void TWin32Listener::Accept() {
    // A failed accept (no descriptors or memory left, the peer gone already)
    // drops that one connection; the listener keeps listening.
    sockaddr_in peer{};
    int peerSize = sizeof peer;
    SOCKET client = accept(FListener, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (client == INVALID_SOCKET) return;
    // An accepted socket inherits the listener's selection; it needs its own.
    if (WSAAsyncSelect(client, FWindow.Handle(), WM_TAVOLIR_SOCKET, FD_READ | FD_CLOSE) != 0) {
        closesocket(client);
        return;
    }
    // At the cap the connection silent the longest makes room; it is closed
    // as if its peer had gone.
    if (auto victim = FCap.ToEvict()) Disconnect(*victim);
    FClients.insert(client);
    FCap.Accepted(client);
    if (OnAccept) OnAccept();
    if (OnClientConnect && FClients.count(client)) {
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        OnClientConnect(static_cast<std::uint64_t>(client), address);
    }
}

void TWin32Listener::Read(SOCKET client) {
    // Everything waiting now is one text, up to the cap: one call takes it.
    // Whatever stays behind (more than the cap, or what arrives meanwhile)
    // brings another FD_READ, so a second call that would only say "nothing
    // more" is saved (each one is a round trip to the system, under Wine dearly).
    int count = recv(client, FBuffer.data(), static_cast<int>(FBuffer.size()), 0);
    if (count == SOCKET_ERROR) {
        int code = WSAGetLastError();
        if (code != WSAEWOULDBLOCK) Error(client, code);
        return;
    }
    if (count == 0) return; // the peer closed: FD_CLOSE follows
    const std::string_view text(FBuffer.data(), static_cast<std::size_t>(count));
    FCap.Read(client, text);
    if (OnClientRead) OnClientRead(static_cast<std::uint64_t>(client), text);
}

void TWin32Listener::Error(SOCKET client, int errorCode) {
    int code = errorCode;
    if (OnClientError) OnClientError(code);
    // A connection that failed is closed and reported as such.
    if (FClients.count(client)) Disconnect(client);
}

void TWin32Listener::Disconnect(SOCKET client) {
    FClients.erase(client);
    FCap.Closed(client);
    closesocket(client);
    if (OnClientDisconnect) OnClientDisconnect(static_cast<std::uint64_t>(client));
}

} // namespace tavolir
