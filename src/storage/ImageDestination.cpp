/*
 * Decides whether a path may receive a disk image and how many bytes it still needs.
 * ImageDestinationOnDisk takes the nearest existing folder of the destination and compares its
 * device number, and the mount that holds it, against the disk's node and its partitions found in
 * sysfs. For a disk that is itself an image file, it compares against that file or against the
 * backing file of a loop device. CheckImageDestination runs its checks in a fixed order and
 * returns the first problem it finds, filling *why with one sentence.
 */
#include "storage/ImageDestination.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/DiskRegistry.h"
#include "platform/MountTable.h"
#include "platform/Sysfs.h"
#include "storage/ImageCopier.h"
#include "storage/ImageMap.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

namespace fs = std::filesystem;

// Walks up from the normalised absolute path until some part exists, so a file or folder not yet
// created is judged by its closest existing ancestor; if fs::absolute fails, the empty path comes
// back.
fs::path NearestExisting(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    while (!p.empty() && !fs::exists(p, ec)) {
        // At the root the parent is the path itself; without this break the loop would never end
        // when even the root is reported missing.
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p;
}

// sysfs gives "major:minor", e.g. "8:16" becomes makedev(8, 16), which is the form compared below
// with st_dev and with the mount's numbers.
bool ParseDev(const std::string& text, dev_t* dev) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) return false;
    *dev = makedev(major, minor);
    return true;
}

// Empty paths never match, and errors from equivalent (such as a missing file) are swallowed
// through ec, giving false.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && fs::equivalent(a, b, ec);
}

// The file behind a loop device, from sysfs.
fs::path LoopBackingFile(const fs::path& node) {
    std::string name = node.filename().string();
    // rfind at 0 is a prefix test: "/dev/loop3" is looked up at
    // SysfsRoot()/block/loop3/loop/backing_file, and any other node has no backing file.
    if (name.rfind("loop", 0) != 0) return {};
    return ReadSysfsAttribute(SysfsRoot() / "block" / name / "loop", "backing_file").value_or("");
}

std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool ImageDestinationOnDisk(const fs::path& destination, uint32_t diskNumber) {
    auto disk = DiskRegistry::Instance().Find(diskNumber);
    // An unknown disk number counts as not on the disk.
    if (!disk) return false;
    const fs::path existing = NearestExisting(destination);
    if (existing.empty()) return false;
    auto mount = MountHolding(existing);

    // An image disk is hit when the destination is the image file itself, or when it lies in a
    // file system mounted from a loop device backed by that file.
    if (disk->isImage) {
        if (SameFile(destination, disk->deviceNode)) return true;
        return mount && SameFile(LoopBackingFile(mount->source), disk->deviceNode);
    }
    std::vector<fs::path> nodes{disk->deviceNode};
    std::vector<dev_t> devices;
    dev_t dev;
    if (ParseDev(ReadSysfsAttribute(disk->sysfsPath, "dev").value_or(""), &dev)) {
        devices.push_back(dev);
    }
    std::error_code ec;
    // Children of the disk's sysfs folder that carry a "partition" attribute are its partitions,
    // for example sdb1 under sdb; a failing iteration just ends the loop.
    for (const auto& child : fs::directory_iterator(disk->sysfsPath, ec)) {
        if (!ReadSysfsAttribute(child.path(), "partition")) continue;
        nodes.push_back(DeviceRoot() / child.path().filename());
        if (ParseDev(ReadSysfsAttribute(child.path(), "dev").value_or(""), &dev)) {
            devices.push_back(dev);
        }
    }
    struct stat st {};
    // First test: the device number of the nearest existing folder.
    if (stat(existing.c_str(), &st) == 0 &&
        std::find(devices.begin(), devices.end(), st.st_dev) != devices.end()) {
        return true;
    }
    // Then the mount record, first by its major:minor and then by its source node matched as a
    // file against every collected node.
    if (!mount) return false;
    const dev_t mounted = makedev(mount->major, mount->minor);
    if (std::find(devices.begin(), devices.end(), mounted) != devices.end()) return true;
    for (const fs::path& node : nodes) {
        if (SameFile(mount->source, node)) return true;
    }
    return false;
}

// Without a regular file and a loadable map of exactly sourceBytes, everything is missing.
// Otherwise only the part beyond the file's length is missing: an 8 GiB source with a 3 GiB image
// lacks 5 GiB, and a longer file counts as 0 through the min.
uint64_t ImageBytesMissing(const fs::path& destination, uint64_t sourceBytes) {
    struct stat st {};
    if (lstat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return sourceBytes;
    ImageMap map;
    std::string why;
    if (LoadImageMap(ImageMapPath(destination), &map, &why) != 0 || map.size() != sourceBytes) {
        return sourceBytes;
    }
    return sourceBytes - std::min<uint64_t>(uint64_t(st.st_size), sourceBytes);
}

ImageDestinationProblem CheckImageDestination(const fs::path& destination, uint32_t diskNumber,
                                              uint64_t sourceBytes, uint64_t bytesMissing,
                                              std::string* why) {
    auto say = [why](ImageDestinationProblem problem, std::string text) {
        if (why) *why = std::move(text);
        return problem;
    };
    struct stat st {};
    // lstat, so an existing link is refused too; a path that does not exist passes on.
    if (lstat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return say(ImageDestinationProblem::kNotRegularFile,
                   destination.string() + " is not a regular file");
    }
    if (ImageDestinationOnDisk(destination, diskNumber)) {
        return say(ImageDestinationProblem::kOnSource,
                   destination.string() + " lies on the disk being copied");
    }
    const fs::path existing = NearestExisting(destination);
    std::string fileSystem;
    // The size limits are checked only when the file system of the nearest existing folder can be
    // named.
    if (DriveFileSystem(existing, &fileSystem) == 0) {
        fileSystem = Upper(fileSystem);
        // Exact names: exFAT, ext4 and NTFS hold files of any size here.
        if (fileSystem == "FAT32" && sourceBytes > kFat32LargestFile) {
            return say(ImageDestinationProblem::kFat32TooLarge,
                       "a FAT32 file system holds no file of 4 GiB or more");
        }
        // kFat16LargestImage is exactly 2 GiB: 2 GiB passes, one byte more fails.
        if (fileSystem == "FAT" && sourceBytes > kFat16LargestImage) {
            return say(ImageDestinationProblem::kFatTooLarge,
                       "a FAT12/16 file system holds no file over 2 GiB");
        }
    }
    uint64_t freeBytes = 0;
    // Applies only when free space is known and something is missing; free space equal to the need
    // fails too (5 GiB free, 5 GiB missing gives kNoSpace).
    if (DriveFreeBytes(existing, &freeBytes) == 0 && freeBytes <= bytesMissing &&
        bytesMissing > 0) {
        return say(ImageDestinationProblem::kNoSpace,
                   "the destination has " + std::to_string(freeBytes) + " bytes free, " +
                       std::to_string(bytesMissing) + " are needed");
    }
    // On success *why is set to empty.
    return say(ImageDestinationProblem::kNone, {});
}

}  // namespace keldrin
