// The C library's open functions, defined again in the test executable so that every open of
// the process passes through here (the dynamic linker binds calls from the C++ library, Qt and
// libblkid to the executable's definitions). They forward to the system call, or for the stdio
// ones to the next definition, after noting opens of a watched medium.
#undef _FORTIFY_SOURCE  // its inline open wrappers would clash with the definitions below
#include "OpenWatch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/MediumOpen.h"

namespace keldrin::test {
namespace {

// How a medium is recognised: a block device by its device number, so any node for it matches, and
// a regular file by device and inode, so a symlink or another path to it matches too.
struct Identity {
    bool block = false;
    dev_t device = 0;  // st_rdev of a block device, else st_dev
    ino_t inode = 0;   // 0 for a block device
};

// Shared by the watch object and the open definitions, always read and written under mutex.
struct WatchState {
    std::mutex mutex;
    std::vector<Identity> media;
    size_t throughOpener = 0;
    std::vector<std::string> faults;
};

// Checked before the mutex is taken, so while no watch is active an open costs only this load.
std::atomic<bool> gWatching{false};

// Built on first use, so it exists whenever an open first needs it, whatever order static objects
// start in.
WatchState& State() {
    static WatchState* state = new WatchState;  // never destroyed: opens may come during exit
    return *state;
}

// Octal, as flags are usually written; for example, O_RDWR alone prints as "02".
std::string FlagsText(int flags) {
    char text[32];
    std::snprintf(text, sizeof text, "0%o", unsigned(flags));
    return text;
}

// Notes an open of dirfd/path with flags (a stdio mode is already turned into flags).
void Note(const char* call, int dirfd, const char* path, int flags) {
    if (!gWatching.load(std::memory_order_acquire) || path == nullptr) return;
    struct stat st {};
    if (fstatat(dirfd, path, &st, 0) != 0) return;
    WatchState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    bool watched = false;
    for (const Identity& m : state.media) {
        if (m.block ? S_ISBLK(st.st_mode) && st.st_rdev == m.device
                    : !S_ISBLK(st.st_mode) && st.st_dev == m.device && st.st_ino == m.inode) {
            watched = true;
        }
    }
    if (!watched) return;
    const std::string what = std::string(call) + "(" + path + ", " + FlagsText(flags) + ")";
    if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0) {
        state.faults.push_back(what + " opens the medium for writing");
    } else if (!InsideMediumOpen()) {
        state.faults.push_back(what + " opens the medium outside OpenMediumReadOnly");
    } else {
        ++state.throughOpener;
    }
}

// Turns a stdio mode into open flags: "w" gives write, create and truncate, "a" gives write,
// create and append, anything else is read, and a later '+' makes it read-write; "r+b", for
// example, becomes O_RDWR. Scanning stops at a comma, and a null mode counts as reading.
int StdioFlags(const char* mode) {
    if (mode == nullptr) return O_RDONLY;
    int flags = 0;
    switch (mode[0]) {
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            flags = O_RDONLY;
    }
    for (const char* c = mode + 1; *c != '\0' && *c != ','; ++c) {
        if (*c == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    return flags;
}

// Goes straight to the system call, so it cannot land back in the open definitions below and
// recurse. Like syscall, it returns -1 and sets errno on failure.
int SystemOpen(int dirfd, const char* path, int flags, mode_t mode) {
    return int(syscall(SYS_openat, dirfd, path, flags, mode));
}

// Mode is read only where the flags say one was passed.
mode_t ModeArgument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int))
                                                                      : 0;
}

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Clears the previous watch's results and records each medium's identity as it is now, then turns
// watching on once the list is complete.
MediumOpenWatch::MediumOpenWatch(const std::vector<std::filesystem::path>& media) {
    WatchState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.media.clear();
        state.faults.clear();
        state.throughOpener = 0;
        for (const auto& path : media) {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) continue;
            if (S_ISBLK(st.st_mode)) {
                state.media.push_back({true, st.st_rdev, 0});
            } else {
                state.media.push_back({false, st.st_dev, st.st_ino});
            }
        }
    }
    gWatching.store(true, std::memory_order_release);
}

// Only stops recording; the counts and faults stay readable until the next watch clears them.
MediumOpenWatch::~MediumOpenWatch() {
    gWatching.store(false, std::memory_order_release);
}

size_t MediumOpenWatch::OpensThroughTheOpener() const {
    WatchState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.throughOpener;
}

std::vector<std::string> MediumOpenWatch::Faults() const {
    WatchState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.faults;
}

}  // namespace keldrin::test

using keldrin::test::ModeArgument;
using keldrin::test::Note;
using keldrin::test::StdioFlags;
using keldrin::test::SystemOpen;

extern "C" {

// The mode is taken from the variable arguments before the call is noted. An existing medium is
// recorded even if the open itself then fails.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Note("open", AT_FDCWD, path, flags);
    return SystemOpen(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Note("open64", AT_FDCWD, path, flags);
    return SystemOpen(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Note("openat", dirfd, path, flags);
    return SystemOpen(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Note("openat64", dirfd, path, flags);
    return SystemOpen(dirfd, path, flags, mode);
}

// The checked forms a fortified build calls when the flags are not known at compile time.
int __open_2(const char* path, int flags) {
    Note("open", AT_FDCWD, path, flags);
    return SystemOpen(AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    Note("open64", AT_FDCWD, path, flags);
    return SystemOpen(AT_FDCWD, path, flags, 0);
}

int __openat_2(int dirfd, const char* path, int flags) {
    Note("openat", dirfd, path, flags);
    return SystemOpen(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    Note("openat64", dirfd, path, flags);
    return SystemOpen(dirfd, path, flags, 0);
}

// Noted with the flags creat implies, so it always counts as an open for writing.
int creat(const char* path, mode_t mode) {
    Note("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC);
    return SystemOpen(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
    Note("creat64", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC);
    return SystemOpen(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    // Looked up once, on the first call.
    static const auto next = keldrin::test::Next<FILE* (*)(const char*, const char*)>("fopen");
    Note("fopen", AT_FDCWD, path, StdioFlags(mode));
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static const auto next = keldrin::test::Next<FILE* (*)(const char*, const char*)>("fopen64");
    Note("fopen64", AT_FDCWD, path, StdioFlags(mode));
    return next(path, mode);
}

// A null path, which reopens the stream's own file in a new mode, is not noted because Note
// returns at once on null.
FILE* freopen(const char* path, const char* mode, FILE* stream) {
    static const auto next =
        keldrin::test::Next<FILE* (*)(const char*, const char*, FILE*)>("freopen");
    Note("freopen", AT_FDCWD, path, StdioFlags(mode));
    return next(path, mode, stream);
}

FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    static const auto next =
        keldrin::test::Next<FILE* (*)(const char*, const char*, FILE*)>("freopen64");
    Note("freopen64", AT_FDCWD, path, StdioFlags(mode));
    return next(path, mode, stream);
}

}  // extern "C"
