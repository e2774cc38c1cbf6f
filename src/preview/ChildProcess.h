// Child processes of the preview: external tools and players, each started from an argument list
// (never a shell string) in a process group of its own, with standard input from /dev/null and
// standard output and error on one pipe. A child is ended through its group, never by name, so
// a tool that runs as several processes goes as a whole and nothing this program did not start
// is touched.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace keldrin {

struct ToolOptions {
    std::chrono::milliseconds timeLimit{20000};
    size_t outputCap = 1 << 20;                 // bytes kept; the rest is read and dropped
    const std::atomic<bool>* cancel = nullptr;  // set: the tool is ended at once
    std::vector<std::string> environment;       // "NAME=value" added to the program's own
};

struct ToolRun {
    int32_t result = 0;   // 0 ran to its end; 87 could not start; kCancelCode; 1460 time limit
    int exitStatus = -1;  // the exit code when it ended by itself, else -1
    std::string output;   // standard output and error, at most outputCap bytes
};

inline constexpr int32_t kErrorTimeout = 1460;

// Runs argv[0] (searched in PATH when it holds no "/") with the arguments and waits for it,
// its output collected, within the time limit.
ToolRun RunTool(const std::vector<std::string>& argv, const ToolOptions& options = {});

// Starts argv as RunTool does but returns at once: *outputFd receives the reading end of its
// output pipe (owned by the caller). The child leads a group of its own. -1 when it cannot start.
pid_t StartChild(const std::vector<std::string>& argv, int* outputFd,
                 const std::vector<std::string>& environment = {});

// Ends the group the child leads: SIGTERM, SIGKILL after graceMs, then reaps the child. Safe on
// a child that has already ended (it is reaped; what is left of its group is killed).
void EndProcessGroup(pid_t child, int graceMs = 2000);

}  // namespace keldrin
