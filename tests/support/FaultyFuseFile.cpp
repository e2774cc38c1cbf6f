/*
 * Mounts a read-only FUSE view of one backing file. It writes an embedded Python script and a
 * bad-sector list into a temporary directory, then runs the script in a forked child. The
 * constructor waits for the mounted file to appear. Vanish and Return create and remove a marker
 * file that the script checks on every read. The destructor unmounts lazily, then ends and reaps
 * the child.
 */
#include "FaultyFuseFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Fixtures.h"

namespace keldrin::test {
namespace {

// Debian's fusepy is a module of the system's Python.
constexpr char kPython[] = "/usr/bin/python3";

// Each read sleeps first if a delay is set, then fails with ENODEV while the marker exists, then
// fails with EIO if any 512-byte sector it covers is listed; otherwise it reads the backing file.
// For example, 1024 bytes at offset 1000 cover sectors 1 to 3. nothreads serves one request at a
// time.
constexpr char kScript[] = R"PY(
import errno, os, stat, sys, time
from fusepy import FUSE, FuseOSError, Operations

backing, badfile, delay, gone, mountpoint = sys.argv[1:6]
delay = float(delay)
bad = set(int(x) for x in open(badfile).read().split())

class Faulty(Operations):
    def __init__(self):
        self.fd = os.open(backing, os.O_RDONLY)
        self.size = os.fstat(self.fd).st_size
        self.mtime = os.fstat(self.fd).st_mtime

    def getattr(self, path, fh=None):
        if path == '/':
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path == '/disk.img':
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size,
                        st_mtime=self.mtime, st_atime=self.mtime, st_ctime=self.mtime)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return ['.', '..', 'disk.img']

    def open(self, path, flags):
        if path != '/disk.img':
            raise FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        if delay:
            time.sleep(delay)
        if os.path.exists(gone):
            raise FuseOSError(errno.ENODEV)
        end = min(offset + size, self.size)
        for sector in range(offset // 512, (end + 511) // 512):
            if sector in bad:
                raise FuseOSError(errno.EIO)
        return os.pread(self.fd, end - offset, offset) if end > offset else b''

FUSE(Faulty(), mountpoint, foreground=True, ro=True, nothreads=True)
)PY";

}  // namespace

// Checks the device node, the unmount tool and that the module imports. If any piece is missing,
// the constructor leaves the object unmounted.
bool FaultyFuseFile::Available() {
    if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("fusermount")) return false;
    return RunShell(std::string(kPython) + " -c 'import fusepy' 2>/dev/null").status == 0;
}

FaultyFuseFile::FaultyFuseFile(const std::filesystem::path& backing,
                               const std::set<uint64_t>& badSectors, double delaySeconds) {
    // Without FUSE, the object has no child and stays unmounted; callers check mounted().
    if (!Available()) return;
    std::filesystem::create_directories(dir_ / "mnt");
    {
        std::ofstream script(dir_ / "faulty.py");
        script << kScript;
        std::ofstream bad(dir_ / "bad");
        for (uint64_t s : badSectors) bad << s << "\n";
    }
    // Every argument string is built before fork, so the child only calls exec and simple system
    // calls.
    const std::string script = (dir_ / "faulty.py").string();
    const std::string bad = (dir_ / "bad").string();
    const std::string delay = std::to_string(delaySeconds);
    const std::string gone = (dir_ / "gone").string();
    const std::string mountpoint = (dir_ / "mnt").string();
    const std::string source = backing.string();
    const std::string log = (dir_ / "log").string();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // If the log cannot be opened, the child keeps the parent's standard error.
        if (err >= 0) dup2(err, STDERR_FILENO);
        execl(kPython, kPython, script.c_str(), source.c_str(), bad.c_str(), delay.c_str(),
              gone.c_str(), mountpoint.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the parent's atexit handlers and stdio
        // flushing.
        _exit(127);
    }
    // Polls up to 100 times at 50 ms, about 5 s in all. A failed fork (pid_ of -1) skips the
    // polling. On timeout mounted_ stays false, but the destructor still ends the child.
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(file(), ec)) {
            mounted_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void FaultyFuseFile::Vanish() {
    // The temporary stream closes at the end of this statement, so the marker exists by the time
    // Vanish returns.
    std::ofstream(dir_ / "gone") << "1";
}

void FaultyFuseFile::Return() {
    std::error_code ec;
    std::filesystem::remove(dir_ / "gone", ec);
}

FaultyFuseFile::~FaultyFuseFile() {
    // Lazy unmount detaches the mount even while it is busy. It runs before the child is killed.
    if (mounted_) RunShell("fusermount -u -z " + ShellQuote((dir_ / "mnt").string()));
    if (pid_ > 0) {
        // SIGTERM is followed by a blocking wait, so the child is reaped and leaves no zombie.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace keldrin::test
