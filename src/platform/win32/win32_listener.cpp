#include "platform/win32/win32_listener.hpp"

#include "platform/listen_socket.hpp"

#include <ws2tcpip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavolir {

namespace {

std::runtime_error SocketError(int code, const char* operation) {
    return std::runtime_error("Windows socket error: " + std::to_string(code) + ", on API '" +
                              operation + "'");
}

} // namespace

TWin32Listener::TWin32Listener(std::size_t maxClients)
    : FWindow([this](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
          return HandleMessage(message, wParam, lParam, result);
      }),
      FCap(maxClients) {
    WSADATA data;
    FStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

TWin32Listener::~TWin32Listener() {
    for (SOCKET client : FClients)
        closesocket(client);
    if (FListener != INVALID_SOCKET) closesocket(FListener);
    if (FStarted) WSACleanup();
}

void TWin32Listener::Open(std::uint16_t port) {
    if (!FStarted) throw SocketError(WSASYSNOTREADY, "WSAStartup");
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) throw SocketError(WSAGetLastError(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Another program on the port is an error, not something to share it with.
    const TListenResult listening = BindAndListen(
        listener, reinterpret_cast<const sockaddr*>(&address), sizeof address, SOMAXCONN);
    const char* failed = listening ? nullptr : listening.Step;
    int code = listening.Error;
    if (!failed && WSAAsyncSelect(listener, FWindow.Handle(), WM_TAVOLIR_SOCKET, FD_ACCEPT) != 0) {
        failed = "WSAAsyncSelect";
        code = WSAGetLastError();
    }
    if (failed) {
        closesocket(listener);
        throw SocketError(code, failed);
    }
    FListener = listener;
}

bool TWin32Listener::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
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
    SOCKET client = accept(FListener, nullptr, nullptr);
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
}

void TWin32Listener::Read(SOCKET client) {
    // Everything waiting now is one text, up to the cap.
    std::vector<char> buffer(MaxReadBytes);
    std::size_t received = 0;
    while (received < buffer.size()) {
        int count =
            recv(client, buffer.data() + received, static_cast<int>(buffer.size() - received), 0);
        if (count > 0) {
            received += static_cast<std::size_t>(count);
            continue;
        }
        if (count == SOCKET_ERROR) {
            int code = WSAGetLastError();
            if (code != WSAEWOULDBLOCK) {
                if (received == 0) {
                    Error(client, code);
                    return;
                }
            }
        }
        break; // nothing more waiting, or the peer closed (FD_CLOSE follows)
    }
    if (received == 0) return;
    const std::string_view text(buffer.data(), received);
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
