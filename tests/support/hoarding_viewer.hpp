// A browser-view client that takes a viewer's slot and keeps it by sending,
// never by reading.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavolir::test {

// A WebSocket client that reads nothing after the handshake (its receive
// buffer as small as the system allows) but sends a control frame (0x89 a
// ping, 0x8A a pong) every tenth of a second: the stream hears it as alive.
class THoardingViewer {
  public:
    THoardingViewer(std::uint16_t port, const std::string& path, char control) {
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 1;
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                                    "\r\nOrigin: http://" + host +
                                    "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
                                    "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        ::send(FFd, request.data(), request.size(), MSG_NOSIGNAL);
        // The reply's head, a byte at a time so that nothing after it is taken.
        std::string head;
        char byte;
        while (head.find("\r\n\r\n") == head.npos && ::recv(FFd, &byte, 1, 0) == 1)
            head.push_back(byte);
        Accepted = head.starts_with("HTTP/1.1 101");
        FThread = std::thread([this, control] {
            // Masked and empty.
            const char ping[6] = {control, char(0x80), 1, 2, 3, 4};
            while (!FStop && ::send(FFd, ping, sizeof ping, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    }
    ~THoardingViewer() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        ::close(FFd);
    }
    bool Accepted = false;

  private:
    int FFd = -1;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace tavolir::test
