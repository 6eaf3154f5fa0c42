// tavolir-minimal-receiver: the least a telemetry receiver can cost, for
// bench/cpu to set tavolir beside. It listens on 127.0.0.1 (port 0 picks a
// free one, printed on standard error as tavolir prints its own), takes one
// connection and reads it with an epoll_wait + recv loop that does nothing
// else: two system calls a sample, no parsing, no drawing, no timers.
// At the sender's end of stream it takes the next connection, so that its CPU
// can be read after the samples; it runs until SIGINT or SIGTERM.
//
// Usage: tavolir-minimal-receiver [PORT]
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("tavolir-minimal-receiver: listen");
        return 1;
    }
    std::fprintf(stderr, "tavolir-minimal-receiver: listening on 127.0.0.1:%d\n",
                 ntohs(address.sin_port));
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        std::perror("tavolir-minimal-receiver: epoll");
        return 1;
    }
    static char buffer[64 * 1024];
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("tavolir-minimal-receiver: accept");
            return 1;
        }
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.fd = client;
        if (::epoll_ctl(poller, EPOLL_CTL_ADD, client, &interest) != 0) {
            std::perror("tavolir-minimal-receiver: epoll_ctl");
            return 1;
        }
        for (;;) {
            epoll_event ready;
            if (::epoll_wait(poller, &ready, 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            const ssize_t size = ::recv(client, buffer, sizeof buffer, 0);
            if (size == 0 || (size < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
        ::close(client); // leaves the epoll set with it
    }
    return 0;
}
