/*
 * Turns a command-line source string into a Source: a list of Regions (an image path or a registry
 * disk, with start sector, count, sector size and label), plus the block devices and regular files
 * the medium sits on. ResolveSource dispatches on the text. A "disk:" prefix goes to
 * ResolveDiskSyntax. Block devices and paths under DeviceRoot go to ResolveDeviceNode. Regular
 * files are either registered as disks when ListPartitions finds partitions, or taken as one image
 * region. Each disk-backed path calls NoteMedium to fill the devices and files lists.
 * OpenRegionDevice later opens what a Region names.
 */
#include "cli/Source.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cstdint>
#include <fstream>

#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "platform/RawReadFlush.h"
#include "storage/DiskEnumerator.h"

namespace keldrin::cli {
namespace {

// Accepts only a string that from_chars consumes completely, so "", "12x" and values past uint64_t
// all fail.
bool ParseNumber(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

std::string Describe(const std::string& source, int32_t code) {
    return "cannot read '" + source + "': " + ErrorMessage(code);
}

// Reads the first whitespace-delimited number of the file; a missing file or non-numeric text
// gives false.
bool ReadSysfsNumber(const std::filesystem::path& file, uint64_t* value) {
    std::ifstream in(file);
    return bool(in >> *value);
}

// "8:17" of a sysfs "dev" attribute.
bool ReadSysfsDev(const std::filesystem::path& file, dev_t* dev) {
    std::ifstream in(file);
    unsigned major = 0, minor = 0;
    char colon = 0;
    // The separator must be exactly ':', so "8:17" gives makedev(8, 17) while "8.17" is rejected.
    if (!(in >> major >> colon >> minor) || colon != ':') return false;
    *dev = makedev(major, minor);
    return true;
}

// Collects the block device numbers and files of a disk. A stat of the device node gives st_rdev
// for a block node or the path for a regular file. The disk's sysfs "dev" adds its own number, and
// each child directory holding a "partition" attribute adds that partition's number.
void NoteMedium(const DiskInfo& disk, Source* out) {
    // Errors from stat, exists and the directory iteration are swallowed; a failing iterator
    // simply yields no children.
    std::error_code ec;
    struct stat st {};
    if (::stat(disk.deviceNode.c_str(), &st) == 0) {
        if (S_ISBLK(st.st_mode))
            out->devices.push_back(st.st_rdev);
        else if (S_ISREG(st.st_mode))
            out->files.push_back(disk.deviceNode);
    }
    // Without a sysfs directory, only what the stat step found is recorded.
    if (disk.sysfsPath.empty()) return;
    dev_t dev;
    if (ReadSysfsDev(disk.sysfsPath / "dev", &dev)) out->devices.push_back(dev);
    for (const auto& child : std::filesystem::directory_iterator(disk.sysfsPath, ec)) {
        if (std::filesystem::exists(child.path() / "partition", ec) &&
            ReadSysfsDev(child.path() / "dev", &dev)) {
            out->devices.push_back(dev);
        }
    }
}

// Produces the same form the disk:N:START:COUNT syntax accepts, for example disk 2, start 2048,
// count 4096 gives "disk:2:2048:4096".
std::string RegionLabel(uint32_t disk, uint64_t start, uint64_t count) {
    return "disk:" + std::to_string(disk) + ":" + std::to_string(start) + ":" +
           std::to_string(count);
}

// The disk's sector size and length in its own sectors.
int32_t DiskGeometry(uint32_t disk, uint32_t* bytesPerSector, uint64_t* sectors) {
    // A failed query or a reported size of 0 falls back to 512, so the division below never
    // divides by zero.
    if (DiskSectorSize(disk, bytesPerSector) != kErrorSuccess || *bytesPerSector == 0) {
        *bytesPerSector = 512;
    }
    uint64_t length = 0;
    // A length failure is returned at once and *sectors is left untouched.
    if (int32_t err = DiskLength(disk, &length)) return err;
    *sectors = length / *bytesPerSector;
    return kErrorSuccess;
}

// A whole disk: the items the disk list shows for it (its partitions and the gaps between them,
// a disk-wide file system, or the whole disk), so both front ends scan the same regions.
int32_t AddWholeDisk(const DiskInfo& disk, Source* out, std::string* error) {
    uint32_t bps = 512;
    uint64_t sectors = 0;
    // A geometry failure stops before NoteMedium, so nothing is recorded for the disk.
    if (int32_t err = DiskGeometry(disk.number, &bps, &sectors)) {
        *error = Describe(out->text, err);
        return err;
    }
    NoteMedium(disk, out);
    for (const VolumeRecord& item : DiskEnumerator::EnumerateDisk(disk.number)) {
        // Items with a non-positive length or negative start, both signed fields, are skipped
        // rather than cast to huge unsigned values.
        if (item.length <= 0 || item.start < 0) continue;
        const uint64_t start = uint64_t(item.start), count = uint64_t(item.length);
        // Any numbered partition marks the source as table-based; ResolveSource uses this flag to
        // decide whether an image keeps its disk form.
        if (item.partitionNumber > 0) out->fromPartitionTable = true;
        // Fields in Region order: not an image, no path, disk, start, count, the item's own sector
        // size, label, the item's letter, and gap items marked unallocated.
        out->regions.push_back({false,
                                {},
                                disk.number,
                                start,
                                count,
                                item.bytesPerSector,
                                RegionLabel(disk.number, start, count),
                                item.letter,
                                item.item == VolumeItem::kGap});
    }
    // The single whole-disk region below is used only when the enumeration gave no usable item.
    if (!out->regions.empty()) return kErrorSuccess;
    out->regions.push_back(
        {false, {}, disk.number, 0, sectors, bps, RegionLabel(disk.number, 0, sectors)});
    return kErrorSuccess;
}

int32_t ResolveDiskSyntax(const std::string& text, Source* out, std::string* error) {
    // Skips the five characters of "disk:"; ResolveSource calls this only after checking that
    // prefix.
    std::string_view rest = std::string_view(text).substr(5);
    std::vector<std::string_view> parts;
    // Splits on ':', so "1:2048:100" gives "1", "2048", "100". Two parts, or a trailing colon
    // giving an empty part, fail the checks below.
    for (size_t pos; (pos = rest.find(':')) != std::string_view::npos;
         rest.remove_prefix(pos + 1)) {
        parts.push_back(rest.substr(0, pos));
    }
    parts.push_back(rest);
    uint64_t number = 0, start = 0, count = 0;
    bool ok = (parts.size() == 1 || parts.size() == 3) && ParseNumber(parts[0], &number) &&
              number < kMaxDisks;
    if (ok && parts.size() == 3)
        ok = ParseNumber(parts[1], &start) && ParseNumber(parts[2], &count);
    if (!ok) {
        *error = "'" + text + "' is not disk:N or disk:N:START:COUNT";
        return kErrorInvalidParameter;
    }
    // Refresh comes before Find so that a disk attached since the last refresh is found.
    DiskRegistry::Instance().Refresh();
    auto disk = DiskRegistry::Instance().Find(uint32_t(number));
    if (!disk) {
        *error = Describe(text, kErrorFileNotFound);
        return kErrorFileNotFound;
    }
    if (parts.size() == 1) return AddWholeDisk(*disk, out, error);

    uint32_t bps = 512;
    uint64_t sectors = 0;
    if (int32_t err = DiskGeometry(disk->number, &bps, &sectors)) {
        *error = Describe(text, err);
        return err;
    }
    // The range is checked in the disk's own sectors, and comparing count with sectors - start
    // avoids overflowing start + count. With 1000 sectors, start 900 with count 100 passes, count
    // 101 fails, and start 1000 fails.
    if (count == 0 || start >= sectors || count > sectors - start) {
        *error = "'" + text + "' lies outside disk " + std::to_string(number) + " (" +
                 std::to_string(sectors) + " sectors of " + std::to_string(bps) + " bytes)";
        return kErrorInvalidParameter;
    }
    NoteMedium(*disk, out);
    out->regions.push_back(
        {false, {}, disk->number, start, count, bps, RegionLabel(disk->number, start, count)});
    return kErrorSuccess;
}

// The error_code overload turns a missing path or a failing comparison into false instead of an
// exception.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// A device node (or a node of a fake device tree): a registered disk, or one of its partitions.
bool ResolveDeviceNode(const std::string& text, Source* out, std::string* error, int32_t* result) {
    std::filesystem::path node(text);
    std::vector<DiskInfo> disks = DiskRegistry::Instance().Refresh();
    for (const DiskInfo& disk : disks) {
        // First pass: whole disks, skipping disks registered from image files.
        if (!disk.isImage && SameFile(disk.deviceNode, node)) {
            *result = AddWholeDisk(disk, out, error);
            return true;
        }
    }
    std::error_code ec;
    // Second pass: partitions, found as a child directory named like the node's file name inside a
    // disk's sysfs directory.
    for (const DiskInfo& disk : disks) {
        if (disk.sysfsPath.empty()) continue;
        std::filesystem::path part = disk.sysfsPath / node.filename();
        if (!std::filesystem::exists(part / "partition", ec)) continue;
        // The node must be the very file DeviceRoot()/name, so a same-named file elsewhere does
        // not match a partition.
        if (!SameFile(DeviceRoot() / node.filename(), node)) continue;
        // The sysfs start and size attributes count 512-byte units.
        uint64_t start512 = 0, size512 = 0;
        if (!ReadSysfsNumber(part / "start", &start512) ||
            !ReadSysfsNumber(part / "size", &size512)) {
            continue;
        }
        uint32_t bps = 512;
        uint64_t sectors = 0;
        if (int32_t err = DiskGeometry(disk.number, &bps, &sectors)) {
            *error = Describe(text, err);
            *result = err;
            return true;
        }
        // Converts to the disk's sectors, so on a 4096-byte disk a start512 of 2048 becomes 2048 *
        // 512 / 4096 = 256.
        uint64_t start = start512 * 512 / bps, count = size512 * 512 / bps;
        NoteMedium(disk, out);
        out->regions.push_back(
            {false, {}, disk.number, start, count, bps, RegionLabel(disk.number, start, count)});
        *result = kErrorSuccess;
        return true;
    }
    return false;
}

}  // namespace

// Disk regions open the whole physical disk; the region's start sector is applied by whoever reads
// from the device.
int32_t OpenRegionDevice(const Region& region, SectorDevice& device) {
    if (region.isImage) return OpenImageFile(device, region.image);
    int32_t err = OpenPhysicalDisk(device, region.disk);
    // Detection reads what the factory will read: after the same flush of the volume's cache.
    if (err == kErrorSuccess) {
        // The flush happens only when the registry knows the disk, and its result is ignored, so
        // only the open error is returned.
        if (auto disk = DiskRegistry::Instance().Find(region.disk)) {
            (void)FlushBeforeRawRead(*disk, device.handle, region.startSector,
                                     region.bytesPerSector);
        }
    }
    return err;
}

int32_t ResolveSource(const std::string& text, Source* out, std::string* error) {
    *out = Source{};
    out->text = text;
    if (text.rfind("disk:", 0) == 0) return ResolveDiskSyntax(text, out, error);

    struct stat st {};
    if (::stat(text.c_str(), &st) != 0) {
        // A failed stat reports the platform's last error code.
        int32_t err = LastError();
        *error = Describe(text, err);
        return err;
    }
    std::error_code ec;
    // Compares canonical paths with a trailing "/", so a root R matches R/x but neither R itself
    // nor a sibling such as Rx/y.
    bool underDeviceRoot =
        std::filesystem::weakly_canonical(text, ec).string().rfind(
            std::filesystem::weakly_canonical(DeviceRoot(), ec).string() + "/", 0) == 0;
    // Regular files under the device root, a fake device tree, are tried as devices too; when none
    // matches they fall through to image handling.
    if (S_ISBLK(st.st_mode) || underDeviceRoot) {
        int32_t result = kErrorSuccess;
        if (ResolveDeviceNode(text, out, error, &result)) return result;
        if (S_ISBLK(st.st_mode)) {
            *error = "'" + text +
                     "' is a block device that is not a disk or partition of this "
                     "system's disk list";
            return kErrorFileNotFound;
        }
    }
    // Directories, character devices and other non-regular files are rejected here.
    if (!S_ISREG(st.st_mode)) {
        *error = "'" + text + "' is neither an image file nor a disk";
        return kErrorInvalidParameter;
    }
    // A whole-card image: its partitions are scanned as regions of a disk.
    if (!ListPartitions(text).empty()) {
        // The image is registered and then looked up again, so its partitions are scanned as
        // regions of a registry disk.
        auto number = DiskRegistry::Instance().RegisterImage(text);
        if (!number) {
            *error = Describe(text, kErrorFileNotFound);
            return kErrorFileNotFound;
        }
        auto disk = DiskRegistry::Instance().Find(*number);
        if (!disk) {
            *error = Describe(text, kErrorFileNotFound);
            return kErrorFileNotFound;
        }
        int32_t err = AddWholeDisk(*disk, out, error);
        // Success without a table-based region means only the whole-disk fallback was produced, so
        // that result is discarded and the file is treated as a plain image.
        if (err == kErrorSuccess && out->fromPartitionTable) return kErrorSuccess;
        if (err != kErrorSuccess) return err;
        *out = Source{};
        out->text = text;
    }
    out->files.push_back(text);
    // A plain image counts whole 512-byte sectors of its size, and its label is the path.
    out->regions.push_back({true, text, 0, 0, uint64_t(st.st_size) / 512, 512, text});
    return kErrorSuccess;
}

}  // namespace keldrin::cli
