// Child processes and scratch folders for the end-to-end tests.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavolir::test {

using namespace std::chrono_literals;

// TAVOLIR_BINARY_DIR is a macro that must be defined at compile time as a string.
inline std::string Binary(const std::string& name) {
    return std::string(TAVOLIR_BINARY_DIR) + "/" + name;
}

// Binary mode keeps the bytes as written; a file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The port of tavolir's "listening on 127.0.0.1:PORT" line in its standard
// error, once it is there; -1 after ten seconds without it.
inline int LoopbackListeningPort(const std::string& errPath) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        const std::string err = ReadFile(errPath);
        constexpr std::string_view Line = "listening on 127.0.0.1:";
        if (auto at = err.find(Line); at != std::string::npos)
            return std::atoi(err.c_str() + at + Line.size());
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

class TTempDir {
  public:
    TTempDir() {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/tavolir-e2e-XXXXXX";
        FPath = ::mkdtemp(pattern);
    }
    ~TTempDir() { std::system(("rm -rf " + FPath).c_str()); }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

  private:
    std::string FPath;
};

// A child process with its standard error in a file.
class TProcess {
  public:
    TProcess(std::vector<std::string> args, const std::string& errPath,
             const std::string& stdinPath = "/dev/null", const std::string& outPath = "/dev/null") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child, in this order, before its program starts; the parent's
        // own descriptors stay as they are.
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv;
        // The pointers lead into args, which was taken by value and outlives the spawn; args[0]
        // must be a path, as posix_spawn does not search PATH.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The result is an error number, zero on success. After a failure the pid of -1 turns
        // Wait, Signal and the destructor into no-ops.
        if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TProcess() {
        // A child already reaped by Wait is left alone, since the system may have given its pid to
        // another process. Otherwise waitpid after the kill leaves no zombie.
        if (FPid > 0 && !FExited) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    // Exit status, or -1 if it did not end within the time.
    int Wait(std::chrono::milliseconds limit) {
        if (FPid <= 0) return -1;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child still runs, so the loop polls until
            // the deadline.
            if (::waitpid(FPid, &status, WNOHANG) == FPid) {
                FExited = true;
                // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    // Never with a pid of -1 or 0: as root that would signal every process.
    void Signal(int signal) {
        if (FPid > 0) ::kill(FPid, signal);
    }
    pid_t Pid() const { return FPid; }

  private:
    pid_t FPid = -1;
    bool FExited = false;
};

} // namespace tavolir::test
