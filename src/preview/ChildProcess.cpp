/*
 * Starts tools with posix_spawn in a new process group with their output on a pipe, collects that
 * output under a time limit, and ends them by signalling the whole group. StartChild builds the
 * argument and environment arrays and spawns. RunTool polls the pipe, checks cancellation and the
 * deadline, and reaps the leader. EndProcessGroup then signals the group and reaps the leader if
 * that is still needed, so a caller of StartChild has to end the child through it or reap it
 * another way.
 */
#include "preview/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Errors.h"

extern char** environ;

namespace keldrin {
namespace {

using Clock = std::chrono::steady_clock;

// Entries in extra replace inherited entries of the same name and come last: HOME=/w in extra
// drops the inherited HOME and is appended after every other entry.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            if (x.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        if (!replaced) merged.push_back(entry);
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// True when the child has ended (and is reaped); *status gets its wait status.
bool Reaped(pid_t child, int* status) {
    pid_t r;
    do {
        r = ::waitpid(child, status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    // A return of 0 from WNOHANG means still running. ECHILD means there is no such child left to
    // wait for, and that is treated as ended.
    return r == child || (r < 0 && errno == ECHILD);
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& argv, int* outputFd,
                 const std::vector<std::string>& environment) {
    *outputFd = -1;
    if (argv.empty()) return -1;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; dup2 onto descriptors 1 and 2 clears
    // the flag for those copies only.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: the whole tool (LibreOffice runs as two processes) is ended together.
    // Signals the program ignores or blocks are not passed on.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Group 0 makes the child's own pid its group id, which is the group kill(-child) in
    // EndProcessGroup addresses.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = MergedEnvironment(environment);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t child = -1;
    // posix_spawnp searches PATH; a name holding a slash is used as given.
    const int rc =
        argv[0].find('/') == std::string::npos
            ? ::posix_spawnp(&child, args[0], &actions, &attributes, args.data(), envp.data())
            : ::posix_spawn(&child, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    // The parent has just closed its write end, so reading reaches end of file once every process
    // holding a copy has exited. On failure the read end is closed too and *outputFd stays -1.
    if (rc != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    *outputFd = pipeFds[0];
    return child;
}

void EndProcessGroup(pid_t child, int graceMs) {
    if (child <= 0) return;
    int status = 0;
    bool reaped = Reaped(child, &status);
    // The group outlives its leader when the leader left children behind.
    if (::kill(-child, SIGTERM) != 0 && reaped) return;
    // If kill fails while the leader is not yet reaped, the leader is still waited for below.
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    while (Clock::now() < deadline) {
        if (!reaped) reaped = Reaped(child, &status);
        // Done once the leader is reaped and signal 0 finds no member of the group left; checked
        // every 20 ms.
        if (reaped && ::kill(-child, 0) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-child, SIGKILL);
    if (!reaped) {
        // Blocking wait, retried on EINTR, so the leader is not left unreaped.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

ToolRun RunTool(const std::vector<std::string>& argv, const ToolOptions& options) {
    ToolRun run;
    int fd = -1;
    const pid_t child = StartChild(argv, &fd, options.environment);
    if (child < 0) {
        run.result = kErrorInvalidParameter;
        return run;
    }
    const auto deadline = Clock::now() + options.timeLimit;
    char buffer[4096];
    bool open = true;
    int status = 0;
    bool reaped = false;
    // Returns true when data was read or poll was interrupted, so the drain loop below tries
    // again. It returns false on a timeout, an error or the end of the pipe.
    auto readSome = [&](int waitMs) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) return ready == 0 ? false : true;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            // Bytes beyond outputCap are still read, so the tool never blocks on a full pipe. With
            // a cap of 10 and 8 kept, a read of 5 keeps 2.
            const size_t room = options.outputCap - std::min(options.outputCap, run.output.size());
            run.output.append(buffer, std::min<size_t>(room, size_t(n)));
            return true;
        }
        if (n == 0 || errno != EINTR) open = false;  // every writer has closed
        return false;
    };
    for (;;) {
        // Cancel and deadline are checked before each read of at most 50 ms, so either takes
        // effect soon after it happens.
        if (options.cancel && options.cancel->load()) {
            run.result = kCancelCode;
            break;
        }
        if (Clock::now() >= deadline) {
            run.result = kErrorTimeout;
            break;
        }
        // Once the pipe has ended, the loop sleeps instead of polling it while waiting for the
        // leader.
        if (open)
            readSome(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!reaped) reaped = Reaped(child, &status);
        if (reaped) {
            // The tool has ended. What it wrote is taken; a helper it left behind that still
            // holds the output is not waited for: it goes with the group below.
            while (open && readSome(0)) {
            }
            break;
        }
    }
    ::close(fd);
    // The result stays 0 only when the leader ended by itself. exitStatus is set only for a normal
    // exit, so a tool killed by a signal keeps -1.
    if (run.result == kErrorSuccess) {
        if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
        EndProcessGroup(child, 0);  // whatever it left behind in its group
    } else {
        // Cancel or time limit: the group gets the default grace before SIGKILL.
        EndProcessGroup(child);
    }
    return run;
}

}  // namespace keldrin
