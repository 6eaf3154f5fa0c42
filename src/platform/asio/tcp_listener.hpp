// The telemetry listener on Boost.Asio: an IPv4 acceptor on the user-interface
// thread's io_context, one read outstanding per client, a bounded number of
// clients of which every one that sends is served.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavolir {

class TTcpListener {
  public:
    // Raised on the io_context's thread. A handler may call Close() (and Open()
    // again); it must not destroy the listener.
    // Which client an event is about: never reused while the listener lives.
    using TClientId = std::uint64_t;
    struct TEvents {
        std::function<void()> OnAccept;
        // One read: what one completed read brought plus what was already waiting
        // on the socket, at most MaxReadSize bytes. Nothing is carried over to
        // the next read.
        std::function<void(TClientId, std::string_view)> OnClientRead;
        // Once per client, after end of stream or after OnClientError, or when
        // the client is closed to make room at the cap.
        std::function<void(TClientId)> OnClientDisconnect;
        // A read failed for another reason than end of stream. The handler may set
        // the code to 0 to silence it; the client is closed either way and
        // OnClientDisconnect follows (unless the handler closed the listener).
        std::function<void(int& ErrorCode)> OnClientError;
        // Right after OnAccept: the new client and its peer's address ("127.0.0.1").
        std::function<void(TClientId, const std::string& peer)> OnClientConnect;
    };

    static constexpr std::size_t MaxReadSize = 64 * 1024;
    static constexpr std::size_t DefaultMaxClients = 64;

    // The io_context must outlive the listener.
    TTcpListener(boost::asio::io_context& io, TEvents events);
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // Listens on an IPv4 address ("0.0.0.0" for all) and port (0 picks a free
    // one). Throws std::runtime_error naming address, port and cause, e.g.
    // "cannot listen on 0.0.0.0:7070: address already in use". Reopening closes
    // the previous socket and clients first.
    void Open(const std::string& address, std::uint16_t port);
    // The bound port; 0 while closed.
    std::uint16_t Port() const;
    // Stops accepting and closes every client, raising no events.
    void Close();
    std::size_t ClientCount() const;
    // At most this many clients are open (at least 1). A newcomer at the cap
    // closes the client that has been silent the longest, one that never sent a
    // sample (a read with the marker) before any that did, so idle or garbage
    // connections cannot lock a sender out; the closed client gets its
    // OnClientDisconnect.
    void SetMaxClients(std::size_t maxClients);
    std::size_t MaxClients() const;

  private:
    struct TState;
    // Shared with the pending asio handlers, so that a completion arriving after
    // Close() or the destructor finds live (closed) state and does nothing.
    std::shared_ptr<TState> FState;
};

// Raises this process's soft limit on open descriptors to its hard limit, so
// that a burst of connections does not fill the table; does nothing where
// there is no such limit. Open calls it.
void RaiseDescriptorLimit();
// This process's soft limit on open descriptors; 0 where there is none.
std::size_t DescriptorLimit();
// The descriptors this process has open now.
std::size_t OpenDescriptorCount();

} // namespace tavolir
