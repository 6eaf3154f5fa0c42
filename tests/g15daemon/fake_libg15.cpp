// A stand-in for the keyboard's USB library, loaded by the real g15daemon in
// place of libg15.so.1 (LD_LIBRARY_PATH). It records what the daemon would send
// to the LCD and reports the key masks a test writes to it:
//   $FAKE_G15_DIR/frames  every LCD image appended as 860 bytes (160x43, packed)
//   $FAKE_G15_DIR/keys    a FIFO the test writes 4-byte key masks (host order) to
// Every call answers success.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PackedFrameBytes = 860;
constexpr int G15_ERROR_TRY_AGAIN = 3; // the timeout answer of getPressedKeys

std::string Path(const char* name) {
    const char* dir = std::getenv("FAKE_G15_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

int KeysFd() {
    // Opened read-write, so the FIFO always has a writer and poll waits instead
    // of reporting a hang-up between test writes.
    static int fd = [] {
        std::string path = Path("keys");
        ::mkfifo(path.c_str(), 0600);
        return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }();
    return fd;
}

unsigned int CurrentKeys = 0;

} // namespace

extern "C" {

__attribute__((visibility("default"))) int initLibG15() {
    KeysFd();
    return 0;
}
__attribute__((visibility("default"))) int re_initLibG15() {
    return 0;
}
__attribute__((visibility("default"))) int exitLibG15() {
    return 0;
}
__attribute__((visibility("default"))) void libg15Debug(int) {}

__attribute__((visibility("default"))) int writePixmapToLCD(const unsigned char* data) {
    int fd = ::open(Path("frames").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    // One write of a whole frame, so a reader never sees half of one.
    [[maybe_unused]] ssize_t n = ::write(fd, data, PackedFrameBytes);
    ::close(fd);
    return 0;
}

__attribute__((visibility("default"))) int setLCDContrast(unsigned int) {
    return 0;
}
__attribute__((visibility("default"))) int setLEDs(unsigned int) {
    return 0;
}
__attribute__((visibility("default"))) int setLCDBrightness(unsigned int) {
    return 0;
}
__attribute__((visibility("default"))) int setKBBrightness(unsigned int) {
    return 0;
}
__attribute__((visibility("default"))) int setG510LEDColor(unsigned char, unsigned char,
                                                           unsigned char) {
    return 0;
}

// The full current mask when the test wrote a new one, else the timeout answer
// after the timeout: the daemon holds its lock around this call.
__attribute__((visibility("default"))) int getPressedKeys(unsigned int* pressed_keys,
                                                          unsigned int timeout) {
    int fd = KeysFd();
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(timeout));
        std::uint32_t mask = 0;
        if (ready > 0 && ::read(fd, &mask, sizeof mask) == static_cast<ssize_t>(sizeof mask)) {
            CurrentKeys = mask;
            *pressed_keys = CurrentKeys;
            return 0;
        }
    } else {
        ::usleep(timeout * 1000);
    }
    return G15_ERROR_TRY_AGAIN;
}

} // extern "C"
