#include "platform/asio/tcp_listener.hpp"

#include "telemetry/marker.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/version.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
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

// Where the reactor is Boost 1.74's epoll reactor, a client's socket is
// watched by an operation of the listener's own, queued on the reactor as a
// read is: the descriptor is registered edge-triggered once, so a sample costs
// the epoll_wait that reports it and the read, no re-arming in between (an
// async_wait re-arms with an epoll_ctl every time, and an async read tries a
// second read that would block). Elsewhere async_wait does it.
#if defined(BOOST_ASIO_HAS_EPOLL) && BOOST_VERSION / 100 == 1074 && !defined(TAVOLIR_ASYNC_WAIT)
#define TAVOLIR_READY_OP 1
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#endif

struct TClient;

#ifdef TAVOLIR_READY_OP
using TReactor = asio::detail::reactor;

// The client's socket with its reactor registration at hand.
struct TClientSocket : tcp::socket {
    explicit TClientSocket(tcp::socket&& socket) : tcp::socket(std::move(socket)) {}
    auto& Registration() { return impl_.get_implementation(); }
};

// "The socket may be readable": performed by the reactor when an event for the
// descriptor arrives (or at once when one arrived while it was not queued),
// without a system call; the completion reads. One per client, used again and
// again: at most one is queued at a time.
struct TReadyOp : asio::detail::reactor_op {
    using TCompletion = void (*)(void* context, const std::shared_ptr<TClient>&, const error_code&);
    TReadyOp() : reactor_op(error_code(), &Perform, &Complete) {}
    static status Perform(reactor_op*) { return done_and_exhausted; }
    static void Complete(void* owner, asio::detail::operation* base, const error_code&,
                         std::size_t);
    // The client, held while the op is queued or completing: queued again from
    // its completion (every read but the last) it keeps the same hold.
    std::shared_ptr<TClient> Holder;
    bool Queued = false;
    TCompletion Completion = nullptr;
    void* Context = nullptr;
};
#else
using TClientSocket = tcp::socket;
#endif

struct TClient {
    TClient(tcp::socket socket, std::uint64_t accepted)
        : Socket(std::move(socket)), Accepted(accepted) {}
    TClientSocket Socket;
    bool Closed = false;
    // Stamps from one counter of accepts and samples: which client was heard from
    // last. LastHeard stays 0 until the client sends a sample. Accepted is the
    // client's id.
    std::uint64_t Accepted;
    std::uint64_t LastHeard = 0;
#ifdef TAVOLIR_READY_OP
    TReadyOp Ready;
#endif
};

#ifdef TAVOLIR_READY_OP
void TReadyOp::Complete(void* owner, asio::detail::operation* base, const error_code&,
                        std::size_t) {
    auto* op = static_cast<TReadyOp*>(base);
    op->Queued = false;
    // No owner: the io_context is being destroyed with the op queued.
    // A closed client's listener may be gone: Close() closes every client.
    if (owner && !op->Holder->Closed) op->Completion(op->Context, op->Holder, op->ec_);
    // Not queued again: let the client go (the op lives in it, so this is last).
    if (!op->Queued) {
        std::shared_ptr<TClient> last = std::move(op->Holder);
    }
}
#endif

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
        : Acceptor(io), Backoff(io), Events(std::move(events)), Buffer(new char[MaxReadSize])
#ifdef TAVOLIR_READY_OP
          ,
          Reactor(asio::use_service<TReactor>(io))
#endif
    {
    }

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
#ifdef TAVOLIR_READY_OP
    TReactor& Reactor;
#endif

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
#ifdef TAVOLIR_READY_OP
            client->Ready.Context = this;
            client->Ready.Completion = [](void* state, const std::shared_ptr<TClient>& c,
                                          const error_code& error) {
                static_cast<TState*>(state)->Readable(c, error);
            };
#endif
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
#ifdef TAVOLIR_READY_OP
        Arm(client, false);
#else
        client->Socket.async_wait(tcp::socket::wait_read,
                                  [self = shared_from_this(), client](const error_code& error) {
                                      self->Readable(client, error);
                                  });
#endif
    }

#ifdef TAVOLIR_READY_OP
    // Queues the client's ready op; at once (as a completion posted) when
    // readiness is known or data may still be waiting: the descriptor is
    // edge-triggered, so no new event comes for what is already there.
    void Arm(const std::shared_ptr<TClient>& client, bool now) {
        TReadyOp& op = client->Ready;
        op.ec_ = error_code();
        if (op.Holder != client) op.Holder = client;
        op.Queued = true;
        auto& registration = client->Socket.Registration();
        if (now)
            Reactor.post_immediate_completion(&op, false);
        else
            Reactor.start_op(TReactor::read_op, registration.socket_, registration.reactor_data_,
                             &op, false, true);
    }
#endif

    void Readable(const std::shared_ptr<TClient>& client, const error_code& waitError) {
        if (client->Closed) return;
        error_code failure = waitError;
        std::size_t size = 0;
        if (!failure) {
            size = Receive(client->Socket.native_handle(), failure);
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
#ifdef TAVOLIR_READY_OP
            if (!failure) Arm(client, size == MaxReadSize);
#else
            if (!failure) Wait(client);
#endif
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

    // One read of the (non-blocking) socket into the buffer, as the socket's
    // read_some gives it (an end of stream is asio's eof), without its layers.
    std::size_t Receive(int socket, error_code& failure) {
        const ssize_t size = ::recv(socket, Buffer.get(), MaxReadSize, 0);
        if (size > 0) return static_cast<std::size_t>(size);
        failure = size == 0 ? error_code(asio::error::eof)
                            : error_code(errno, asio::error::get_system_category());
        return 0;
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
