/*
 * Finds the input devices that can send media keys, keeps one reader per device path and passes
 * each media key-down to OnKey. Start takes one of two ways: a named device is opened once, while
 * a directory is scanned at once and again on every change or timer tick. Scan opens and tests the
 * nodes, Add creates the reader, and a reader that ends is removed and, in directory mode, prompts
 * another scan. Pending handlers share ownership of the state and check Closed first, since they
 * can run after the owner is gone. Nothing is locked, so calls and handlers must share the
 * io_context's thread.
 */
#include "platform/posix/evdev_media_keys.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <set>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavolir {

namespace asio = boost::asio;

namespace {

constexpr unsigned MediaKeyCodes[] = {KEY_PREVIOUSSONG, KEY_NEXTSONG, KEY_PLAYPAUSE, KEY_STOPCD};

// Three answers, because the callers draw the line differently: Scan keeps only MediaKeys, while
// OpenNamed turns away only NoMediaKeys and so lets a FIFO through.
enum class TCapability { MediaKeys, NoMediaKeys, NotAnInputDevice };

// Raw evdev ioctls, no libevdev: the capability check is one EVIOCGBIT, and
// the reader has to work on plain pipes of input events, which libevdev
// refuses.
TCapability Capability(int fd) {
    // One bit per key code: KEY_MAX is 767, so 767 / 8 + 1 gives 96 bytes. KEY_NEXTSONG, 163, is
    // bit 3 of byte 20.
    std::array<unsigned char, KEY_MAX / CHAR_BIT + 1> bits{};
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, bits.size()), bits.data()) < 0)
        return TCapability::NotAnInputDevice;
    for (unsigned code : MediaKeyCodes)
        if (bits[code / CHAR_BIT] & (1u << (code % CHAR_BIT))) return TCapability::MediaKeys;
    return TCapability::NoMediaKeys;
}

std::string DeviceName(int fd) {
    // The ioctl is offered one byte less than the array, so the final zero survives and even a
    // truncated name is terminated.
    char name[256] = {};
    if (::ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) return {};
    return name;
}

// Accepts "event12" but neither "event" nor "event1a". name[5] is read only after the five letters
// have matched, so it is at worst the terminator.
bool IsEventNode(const char* name) {
    return std::strncmp(name, "event", 5) == 0 && name[5] != '\0' &&
           std::all_of(name + 5, name + std::strlen(name),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// event2 before event10.
bool NodeOrder(const std::string& a, const std::string& b) {
    // Without leading zeros a shorter name holds the smaller number, so comparing lengths first
    // gives numeric order without parsing.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

} // namespace

struct TEvdevMediaKeys::TState : std::enable_shared_from_this<TState> {
    TState(asio::io_context& io, std::function<void(std::uint32_t)> onKey, TOptions options,
           std::function<void(const std::string&)> report)
        : Io(io), OnKey(std::move(onKey)), Options(std::move(options)), Report(std::move(report)),
          Watch(io), Rescan(io) {}

    asio::io_context& Io;
    std::function<void(std::uint32_t)> OnKey;
    TOptions Options;
    std::function<void(const std::string&)> Report;
    asio::posix::stream_descriptor Watch;
    asio::steady_timer Rescan;
    // Part of the state because the asynchronous read fills it after WaitForChanges has returned.
    std::array<char, 4096> WatchBuffer{};
    // Keyed by full path. An entry means the device is being read; erasing it destroys the reader,
    // which closes the descriptor.
    std::map<std::string, std::unique_ptr<TInputEventReader>> Readers;
    // What was last told about having no device, so it is said once.
    std::string LastProblem;
    // The named device's own write end, when it is a FIFO.
    int FifoWriter = -1;
    bool Closed = false;

    void Start() {
        if (!Options.Device.empty()) {
            OpenNamed();
            return;
        }
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // IN_ATTRIB matters for a node that is created before its permissions are set: the first
        // open is refused, and the later change of mode prompts the scan that can succeed.
        if (fd >= 0 && ::inotify_add_watch(fd, Options.Directory.c_str(),
                                           IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO) >= 0) {
            Watch.assign(fd);
            WaitForChanges();
        } else {
            if (fd >= 0) ::close(fd);
            // No inotify (or no directory yet): look again every few seconds.
            ScheduleRescan();
        }
        // Comes after the watch is in place, so a node created in between still raises an event;
        // the other order could miss it.
        Scan();
    }

    void WaitForChanges() {
        auto self = shared_from_this();
        Watch.async_read_some(asio::buffer(WatchBuffer),
                              [self](const boost::system::error_code& error, std::size_t) {
                                  // A completed read may already be queued without an error when
                                  // the owner is destroyed, so Closed is tested as well.
                                  if (self->Closed || error) return;
                                  // The events serve only as a signal. Scan lists the whole
                                  // directory again, so their contents need no parsing.
                                  self->Scan();
                                  self->WaitForChanges();
                              });
    }

    // Goes on even after a device is found, because without a watch nothing else would notice the
    // next one.
    void ScheduleRescan() {
        auto self = shared_from_this();
        Rescan.expires_after(std::chrono::seconds(3));
        Rescan.async_wait([self](const boost::system::error_code& error) {
            if (self->Closed || error) return;
            self->Scan();
            self->ScheduleRescan();
        });
    }

    void Scan() {
        std::vector<std::string> nodes;
        if (DIR* dir = ::opendir(Options.Directory.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (IsEventNode(entry->d_name)) nodes.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        std::sort(nodes.begin(), nodes.end(), NodeOrder);
        std::string denied;
        for (const auto& node : nodes) {
            std::string path = Options.Directory + "/" + node;
            // Makes repeated scans harmless: a device already being read is not opened a second
            // time.
            if (Readers.count(path)) continue;
            int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                // Keeps the first refusal in node order; it is told only if no device at all is
                // being read after the scan.
                if ((errno == EACCES || errno == EPERM) && denied.empty()) denied = path;
                continue;
            }
            if (Capability(fd) != TCapability::MediaKeys) {
                ::close(fd);
                continue;
            }
            Add(path, fd, DeviceName(fd));
        }
        if (!Readers.empty()) return;
        if (!denied.empty())
            Tell("no permission for " + denied + ": add your user to the input group");
        else if (nodes.empty())
            Tell("no input devices in " + Options.Directory + "; media keys off until one appears");
        else
            Tell("no input device in " + Options.Directory +
                 " reports the media keys; media keys off until one appears");
    }

    void OpenNamed() {
        const std::string& path = Options.Device;
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // Saved at once, because building the message may change errno.
            int error = errno;
            Tell("cannot open " + path + ": " + std::strerror(error) +
                 (error == EACCES || error == EPERM ? " (add your user to the input group)" : ""));
            return;
        }
        // A named device is read even when it is no evdev node (a FIFO of input
        // events from a script); an input device without the keys is refused.
        if (Capability(fd) == TCapability::NoMediaKeys) {
            ::close(fd);
            Tell(path + " reports none of the media keys");
            return;
        }
        // A FIFO is held open for writing too, as --keys-from does: its input
        // then never ends, whether no writer has come yet or one has gone, and
        // every later writer's keys are read.
        struct stat status {};
        // The read end has to be open already: a non-blocking open for writing fails while a FIFO
        // has no reader.
        if (::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) && FifoWriter < 0)
            FifoWriter = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        Add(path, fd, DeviceName(fd));
    }

    void Add(const std::string& path, int fd, const std::string& name) {
        // Weak, because the state owns the reader and the reader owns this callback; a shared
        // pointer would close the circle and keep all of them alive.
        std::weak_ptr<TState> weak = shared_from_this();
        try {
            Readers[path] = std::make_unique<TInputEventReader>(
                Io, fd,
                [this](std::uint16_t code) {
                    if (auto key = MediaKeyFromInputCode(code); key && OnKey) OnKey(*key);
                },
                [weak, path](const std::string& why) {
                    auto self = weak.lock();
                    if (!self || self->Closed) return;
                    self->Report("media keys: " + path + " went away (" + why + ")");
                    // Destroys the reader that is calling. End has moved this callback into a
                    // local variable first, so the callback and its captured path remain valid.
                    self->Readers.erase(path);
                    if (self->Options.Device.empty()) self->Scan();
                });
        } catch (const std::exception& e) {
            // A descriptor the event loop cannot wait on (a regular file).
            ::close(fd);
            Tell("cannot read input events from " + path + ": " + e.what());
            return;
        }
        // Lets the same problem be told again if this device later goes away.
        LastProblem.clear();
        Report("media keys from " + path + (name.empty() ? "" : " (" + name + ")"));
    }

    void Tell(const std::string& problem) {
        if (problem == LastProblem) return;
        LastProblem = problem;
        Report(problem);
    }
};

TEvdevMediaKeys::TEvdevMediaKeys(asio::io_context& io, std::function<void(std::uint32_t)> onKey,
                                 TOptions options, std::function<void(const std::string&)> report)
    : FState(
          std::make_shared<TState>(io, std::move(onKey), std::move(options), std::move(report))) {}

// Closed is set before anything is cancelled, so handlers that still run return early. The FIFO's
// write end is a plain descriptor and has to be closed by hand.
TEvdevMediaKeys::~TEvdevMediaKeys() {
    FState->Closed = true;
    boost::system::error_code ignored;
    FState->Watch.close(ignored);
    FState->Rescan.cancel();
    FState->Readers.clear();
    if (FState->FifoWriter >= 0) ::close(FState->FifoWriter);
}

void TEvdevMediaKeys::Start() {
    FState->Start();
}

std::size_t TEvdevMediaKeys::DeviceCount() const {
    return FState->Readers.size();
}

} // namespace tavolir
