#include "platform/asio/tcp_listener.hpp"

#include "telemetry/marker.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace tavolir {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A pause after an accept error that is not about one connection (no descriptors,
// no buffers), so that a pending connection the listener cannot take does not
// make it spin.
constexpr std::chrono::milliseconds AcceptBackoff{100};

struct TClient {
    TClient(tcp::socket socket, std::uint64_t accepted)
        : Socket(std::move(socket)), Accepted(accepted) {}
    tcp::socket Socket;
    bool Closed = false;
    // Stamps from one counter of accepts and samples: which client was heard from
    // last. LastHeard stays 0 until the client sends a sample. Accepted is the
    // client's id.
    std::uint64_t Accepted;
    std::uint64_t LastHeard = 0;
};

// Errors that concern only the connection being accepted: the next one may be fine.
bool IsPerConnectionError(const error_code& error) {
    return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
           error == asio::error::would_block || error == asio::error::try_again ||
           error == asio::error::interrupted ||
           (error.category() == boost::system::system_category() &&
            (error.value() == EPROTO || error.value() == EPERM));
}

bool IsWouldBlock(const error_code& error) {
    return error == asio::error::would_block || error == asio::error::try_again;
}

} // namespace

struct TTcpListener::TState : std::enable_shared_from_this<TState> {
    TState(asio::io_context& io, TEvents events)
        : Acceptor(io), Backoff(io), Events(std::move(events)), Buffer(new char[MaxReadSize]) {}

    tcp::acceptor Acceptor;
    asio::steady_timer Backoff;
    TEvents Events;
    std::vector<std::shared_ptr<TClient>> Clients;
    // One read buffer for all clients: reads run one at a time on this thread, and
    // a client waiting for data holds no memory of its own. Left uninitialised, so
    // that only the pages a read fills become resident.
    std::unique_ptr<char[]> Buffer;
    // Bumped by Open and Close, so that completions of an earlier session are dropped.
    std::uint64_t Generation = 0;
    std::uint16_t Port = 0;
    std::size_t MaxClients = DefaultMaxClients;
    std::uint64_t Stamp = 0;

    void Accept() {
        Acceptor.async_accept([self = shared_from_this(), generation = Generation](
                                  const error_code& error, tcp::socket socket) {
            self->Accepted(generation, error, std::move(socket));
        });
    }

    void Accepted(std::uint64_t generation, const error_code& error, tcp::socket socket) {
        if (generation != Generation) return;
        if (error) {
            if (IsPerConnectionError(error))
                Accept();
            else
                AcceptLater();
            return;
        }
        std::shared_ptr<TClient> client;
        try {
            error_code ignored;
            socket.non_blocking(true, ignored);
            client = std::make_shared<TClient>(std::move(socket), ++Stamp);
            Clients.push_back(client);
            Wait(client);
        } catch (const std::bad_alloc&) {
            // Out of memory: let this connection go and carry on listening.
            if (client) Drop(client);
            AcceptLater();
            return;
        }
        // Everything is armed before the events, so that a handler that throws
        // leaves the listener accepting and the clients read.
        Accept();
        while (Clients.size() > MaxClients && generation == Generation) {
            std::shared_ptr<TClient> silent = LongestSilent(client);
            Drop(silent);
            if (Events.OnClientDisconnect) Events.OnClientDisconnect(silent->Accepted);
        }
        if (generation != Generation || client->Closed) return;
        if (Events.OnAccept) Events.OnAccept();
        if (generation != Generation || client->Closed || !Events.OnClientConnect) return;
        error_code ec;
        const auto peer = client->Socket.remote_endpoint(ec);
        Events.OnClientConnect(client->Accepted, ec ? std::string() : peer.address().to_string());
    }

    // The client silent the longest, the newcomer aside: one that never sent
    // (the oldest of those) before any that did.
    std::shared_ptr<TClient> LongestSilent(const std::shared_ptr<TClient>& newcomer) const {
        std::shared_ptr<TClient> silent;
        auto lastSign = [](const TClient& c) { return std::pair(c.LastHeard, c.Accepted); };
        for (const auto& client : Clients) {
            if (client == newcomer) continue;
            if (!silent || lastSign(*client) < lastSign(*silent)) silent = client;
        }
        return silent;
    }

    void AcceptLater() {
        Backoff.expires_after(AcceptBackoff);
        Backoff.async_wait(
            [self = shared_from_this(), generation = Generation](const error_code& error) {
                if (error || generation != self->Generation) return;
                self->Accept();
            });
    }

    void Wait(const std::shared_ptr<TClient>& client) {
        client->Socket.async_wait(tcp::socket::wait_read,
                                  [self = shared_from_this(), client](const error_code& error) {
                                      self->Readable(client, error);
                                  });
    }

    void Readable(const std::shared_ptr<TClient>& client, const error_code& waitError) {
        if (client->Closed) return;
        error_code failure = waitError;
        std::size_t size = 0;
        if (!failure) {
            size = client->Socket.read_some(asio::buffer(Buffer.get(), MaxReadSize), failure);
            if (IsWouldBlock(failure)) {
                Wait(client); // readiness without data
                return;
            }
        }
        // One read takes everything already waiting (up to the buffer's size), so
        // it is the whole sample; an end of stream or a reset behind the data is
        // left for the next read and reported after this text.
        std::uint64_t generation = Generation;
        if (size > 0) {
            const std::string_view text(Buffer.get(), size);
            // Only a sample makes a sender: garbage sent often must not look
            // more recent than the simulator and get it closed at the cap.
            if (IsSample(text)) client->LastHeard = ++Stamp;
            if (!failure) Wait(client);
            if (Events.OnClientRead) Events.OnClientRead(client->Accepted, text);
            if (!failure || client->Closed || generation != Generation) return;
        }
        Drop(client);
        if (failure != asio::error::eof) {
            int code = failure.value();
            if (Events.OnClientError) Events.OnClientError(code);
            if (generation != Generation) return;
        }
        if (Events.OnClientDisconnect) Events.OnClientDisconnect(client->Accepted);
    }

    void Drop(const std::shared_ptr<TClient>& client) {
        client->Closed = true;
        error_code ignored;
        client->Socket.close(ignored);
        Clients.erase(std::remove(Clients.begin(), Clients.end(), client), Clients.end());
    }

    void Close() {
        ++Generation;
        Backoff.cancel();
        error_code ignored;
        Acceptor.close(ignored);
        for (auto& client : Clients) {
            client->Closed = true;
            client->Socket.close(ignored);
        }
        Clients.clear();
        Port = 0;
    }
};

TTcpListener::TTcpListener(asio::io_context& io, TEvents events)
    : FState(std::make_shared<TState>(io, std::move(events))) {}

TTcpListener::~TTcpListener() {
    FState->Close();
}

void RaiseDescriptorLimit() {
#ifdef RLIMIT_NOFILE
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

std::size_t DescriptorLimit() {
#ifdef RLIMIT_NOFILE
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<std::size_t>(limit.rlim_cur);
#endif
    return 0;
}

std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
        return count > 0 ? count - 1 : 0; // the listing's own
    }
    // No /proc: ask every descriptor below the limit.
    const std::size_t limit = std::min<std::size_t>(DescriptorLimit(), 65536);
    for (std::size_t fd = 0; fd < limit; ++fd)
        count += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
    return count;
}

void TTcpListener::Open(const std::string& address, std::uint16_t port) {
    FState->Close();
    RaiseDescriptorLimit();
    auto fail = [&](const std::string& cause) {
        error_code ignored;
        FState->Acceptor.close(ignored);
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 cause);
    };
    error_code error;
    asio::ip::address_v4 ip = asio::ip::make_address_v4(address, error);
    if (error) fail("not an IPv4 address");
    auto check = [&] {
        if (!error) return;
        std::string cause = error.message();
        if (!cause.empty()) cause[0] = static_cast<char>(std::tolower((unsigned char)cause[0]));
        fail(cause);
    };
    tcp::acceptor& acceptor = FState->Acceptor;
    acceptor.open(tcp::v4(), error);
    check();
    // Lets a restarted server take its port while old connections linger in
    // TIME_WAIT; on Linux it never lets two sockets listen on one port.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    check();
    acceptor.bind(tcp::endpoint(ip, port), error);
    check();
    acceptor.listen(tcp::acceptor::max_listen_connections, error);
    check();
    tcp::endpoint local = acceptor.local_endpoint(error);
    check();
    FState->Port = local.port();
    FState->Accept();
}

std::uint16_t TTcpListener::Port() const {
    return FState->Port;
}

void TTcpListener::Close() {
    FState->Close();
}

std::size_t TTcpListener::ClientCount() const {
    return FState->Clients.size();
}

void TTcpListener::SetMaxClients(std::size_t maxClients) {
    FState->MaxClients = std::max<std::size_t>(maxClients, 1);
}

std::size_t TTcpListener::MaxClients() const {
    return FState->MaxClients;
}

} // namespace tavolir
