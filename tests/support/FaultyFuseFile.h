// A file served through FUSE whose reads fail with EIO wherever they touch chosen 512-byte
// sectors, optionally slowed down: the kernel's real read path for bad-sector tests. Needs
// /dev/fuse, fusermount and Debian's python3-fusepy; Available() says whether this machine has
// them. The file system runs in a child process started here and ended (by its id) with the
// object. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include "TempDir.h"

namespace keldrin::test {

class FaultyFuseFile {
public:
    // Serves a read-only copy of backing's bytes as file(); badSectors are 512-byte sector
    // numbers; every read request waits delaySeconds first.
    FaultyFuseFile(const std::filesystem::path& backing, const std::set<uint64_t>& badSectors,
                   double delaySeconds = 0);
    ~FaultyFuseFile();
    FaultyFuseFile(const FaultyFuseFile&) = delete;
    FaultyFuseFile& operator=(const FaultyFuseFile&) = delete;

    static bool Available();
    bool mounted() const { return mounted_; }
    std::filesystem::path file() const { return dir_ / "mnt" / "disk.img"; }
    // Makes every later read fail with ENODEV, as a pulled card does.
    void Vanish();
    // Reads work again, as when the card is put back.
    void Return();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

}  // namespace keldrin::test
