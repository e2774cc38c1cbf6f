/*
 * Keeps recovered files away from the medium being scanned and from existing names.
 * AddDiskToMedium gathers the device numbers and image paths of a disk into a ScannedMedium.
 * DestinationOnMedium compares those with the stat of the destination's nearest existing ancestor,
 * and with the file behind the loop device that holds it. LiesInside compares path components
 * after resolving links. ReserveUniqueFile and ReserveUniqueFolder share one loop: it tries the
 * plain name, then numbered names, until a create succeeds or fails for any reason but EEXIST.
 */
#include "engine/RecoveryDestination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/Errors.h"

namespace keldrin {
namespace {

// Made absolute and normalised, then walked upward until an existing path is found, so
// "/mnt/usb/new/sub" gives "/mnt/usb" when only that exists; the root is its own parent, which
// ends the walk there, and a failed absolute() gives an empty path that callers treat as no
// answer.
std::filesystem::path NearestExisting(std::filesystem::path path) {
    std::error_code ec;
    path = std::filesystem::absolute(path, ec).lexically_normal();
    while (!path.empty() && !std::filesystem::exists(path, ec)) {
        if (path == path.parent_path()) break;
        path = path.parent_path();
    }
    return path;
}

// "8:17" of a sysfs "dev" attribute.
bool ReadSysfsDev(const std::filesystem::path& file, dev_t* dev) {
    std::ifstream in(file);
    unsigned majorNumber = 0, minorNumber = 0;
    char colon = 0;
    // A missing file or any text not shaped "number:number" fails the extraction or the colon
    // test, and *dev is left untouched.
    if (!(in >> majorNumber >> colon >> minorNumber) || colon != ':') return false;
    *dev = makedev(majorNumber, minorNumber);
    return true;
}

// The file a loop device reads, from its sysfs "loop/backing_file".
std::filesystem::path LoopBackingFile(dev_t device) {
    // Device 7:0 gives ".../dev/block/7:0/loop/backing_file"; for a device that is not a loop
    // device the file is absent, getline reads nothing and the result is an empty path.
    std::filesystem::path attribute =
        SysfsRoot() / "dev" / "block" /
        (std::to_string(major(device)) + ":" + std::to_string(minor(device))) / "loop" /
        "backing_file";
    std::ifstream in(attribute);
    std::string line;
    std::getline(in, line);
    return line;
}

// "name(n).ext" beside path.
std::filesystem::path Numbered(const std::filesystem::path& path, uint64_t n) {
    // "/out/photo.jpg" with 2 gives "/out/photo(2).jpg"; a name without an extension gets the
    // number at its end.
    return path.parent_path() /
           (path.stem().string() + "(" + std::to_string(n) + ")" + path.extension().string());
}

template <class Create>
int32_t ReserveUnique(const std::filesystem::path& path, std::filesystem::path* reserved,
                      Create create) {
    // n = 0 tries the name unchanged; the loop has no upper bound and ends only on a successful
    // create or a non-EEXIST error, reading the errno the create left behind.
    for (uint64_t n = 0;; ++n) {
        const std::filesystem::path candidate = n == 0 ? path : Numbered(path, n);
        if (create(candidate)) {
            *reserved = candidate;
            return kErrorSuccess;
        }
        // A missing parent folder or a refused permission ends the search with that error instead
        // of trying the next number.
        if (errno != EEXIST) return LastError(IoDirection::kWrite);
    }
}

}  // namespace

// stat follows the device node: a block device adds its own device number, an image file adds its
// path, and a failed stat adds neither.
void AddDiskToMedium(const DiskInfo& disk, ScannedMedium* medium) {
    struct stat st {};
    if (::stat(disk.deviceNode.c_str(), &st) == 0) {
        if (S_ISBLK(st.st_mode))
            medium->devices.push_back(st.st_rdev);
        else if (S_ISREG(st.st_mode))
            medium->files.push_back(disk.deviceNode);
    }
    if (disk.sysfsPath.empty()) return;
    dev_t dev;
    if (ReadSysfsDev(disk.sysfsPath / "dev", &dev)) medium->devices.push_back(dev);
    std::error_code ec;
    // Each child directory of the disk's sysfs folder that has a "partition" entry is one
    // partition, and its "dev" number is added; the same dev variable is reused for each.
    for (const auto& child : std::filesystem::directory_iterator(disk.sysfsPath, ec)) {
        if (std::filesystem::exists(child.path() / "partition", ec) &&
            ReadSysfsDev(child.path() / "dev", &dev))
            medium->devices.push_back(dev);
    }
}

bool DestinationOnMedium(const std::filesystem::path& destination, const ScannedMedium& medium,
                         std::string* why) {
    std::filesystem::path existing = NearestExisting(destination);
    struct stat st {};
    if (existing.empty() || ::stat(existing.c_str(), &st) != 0) return false;
    // st_dev catches a destination on a file system of the disk; st_rdev catches a destination
    // that is itself one of the disk's block device nodes.
    for (dev_t device : medium.devices) {
        if (st.st_dev == device || (S_ISBLK(st.st_mode) && st.st_rdev == device)) {
            *why = "it is on the disk being scanned";
            return true;
        }
    }
    // The file system holding the destination is looked up as a loop device; a non-empty backing
    // file equivalent to an image of the medium means it is mounted from that image.
    std::filesystem::path backing = LoopBackingFile(st.st_dev);
    std::error_code ec;
    for (const auto& file : medium.files) {
        if (!backing.empty() && std::filesystem::equivalent(backing, file, ec)) {
            *why = "it is on a file system mounted from the image being scanned";
            return true;
        }
        // A path given as the destination may be the image file itself.
        if (std::filesystem::equivalent(existing, file, ec)) {
            *why = "it is the image being scanned";
            return true;
        }
    }
    return false;
}

bool LiesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    // Both paths are resolved before comparing, so a link inside the chosen folder that points
    // elsewhere no longer counts as inside; any resolution error answers false.
    const std::filesystem::path inner = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path outer = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing "/"
        if (i == inner.end() || *i != *o) return false;
    }
    // The path needs at least one component beyond the folder's: "/out/a" lies inside "/out",
    // "/out" itself does not, and "/outer/x" fails because "outer" differs from "out".
    return i != inner.end();
}

int32_t ReserveUniqueFile(const std::filesystem::path& path, std::filesystem::path* reserved) {
    return ReserveUnique(path, reserved, [](const std::filesystem::path& p) {
        int fd;
        do {
            // O_EXCL makes an existing entry of any kind fail with EEXIST, which moves the loop to
            // the next number; the open is retried on EINTR, and the file is closed at once so
            // only an empty placeholder remains.
            fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    });
}

int32_t ReserveUniqueFolder(const std::filesystem::path& path, std::filesystem::path* reserved) {
    return ReserveUnique(path, reserved, [](const std::filesystem::path& p) {
        // mkdir does not create parents: a missing parent fails with ENOENT and ends the search.
        return ::mkdir(p.c_str(), 0755) == 0;
    });
}

}  // namespace keldrin
