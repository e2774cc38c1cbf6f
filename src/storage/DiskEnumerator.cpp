/*
 * Builds, for each disk, a list of volume records: partitions, a file system spanning the whole
 * disk, unallocated gaps, or the whole disk as free space. Disk facts come from the disk registry,
 * sysfs and the udev database. Partitions come from the kernel's sysfs children, or from a
 * libblkid read of the table for images and disks where the kernel shows none. Each volume is
 * named by libblkid, udev or the mount table, measured through statvfs when mounted, and numbered
 * by disk and start so the number survives later calls. Enumerate fills disks_ and resets the
 * cursor that NextRecord walks.
 */
#include "storage/DiskEnumerator.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <tuple>

#include "platform/DiskRegistry.h"
#include "platform/MediumOpen.h"
#include "platform/MountTable.h"
#include "platform/Sysfs.h"

namespace keldrin {
namespace fs = std::filesystem;
namespace {

// The gap rules keep the classic track and cylinder of 63 and 255 × 63 sectors: the first track
// never counts as a gap, and a gap must be larger than one cylinder to be offered.
constexpr int64_t kSectorsPerTrack = 63;
constexpr int64_t kSectorsPerCylinder = 255 * 63;

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ---- Stable numbers -------------------------------------------------------------------------

std::mutex gNumberMutex;
// Keyed by disk number, disk sequence number and start sector, so an item found again by a later
// enumeration keeps its number; guarded by gNumberMutex together with gNextNumber.
std::map<std::tuple<int32_t, uint64_t, int64_t>, uint16_t> gNumbers;
uint16_t gNextNumber = 1;

uint16_t NumberFor(int32_t disk, uint64_t diskSeq, int64_t start) {
    std::lock_guard lock(gNumberMutex);
    auto key = std::make_tuple(disk, diskSeq, start);
    if (auto it = gNumbers.find(key); it != gNumbers.end()) return it->second;
    // Never reused, never among the image numbers: once they run out an item goes without one.
    if (gNextNumber >= kFirstImageNumber) return 0;
    uint16_t number = gNextNumber++;
    gNumbers.emplace(key, number);
    return number;
}

// ---- The udev database ----------------------------------------------------------------------

fs::path UdevDataRoot() {
    // A non-empty KELDRIN_UDEV_DATA replaces the default directory; an empty value counts as
    // unset.
    const char* value = std::getenv("KELDRIN_UDEV_DATA");
    return fs::path(value && *value ? value : "/run/udev/data");
}

// udev escapes bytes of a label it will not store as they are ("\x20").
std::string DecodeUdevText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs both hex digits present, i + 3 being the second; in Card\x20A the four
        // characters \x20 become one space, giving "Card A".
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            char* end = nullptr;
            std::string hex = text.substr(i + 2, 2);
            long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The "E:" properties of a block device ("8:17"), readable by everyone where udev runs.
std::map<std::string, std::string> UdevProperties(const std::string& dev) {
    std::map<std::string, std::string> props;
    if (dev.empty()) return props;
    // For dev 8:17 this reads b8:17 under the data root; a missing file leaves the stream failed,
    // so the map comes back empty.
    std::ifstream in(UdevDataRoot() / ("b" + dev));
    for (std::string line; std::getline(in, line);) {
        if (!StartsWith(line, "E:")) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The line E:ID_FS_TYPE=vfat stores vfat under ID_FS_TYPE; the key ends at the first '=',
        // and a repeated key keeps its last value.
        props[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return props;
}

std::string Prop(const std::map<std::string, std::string>& props, const char* name) {
    auto it = props.find(name);
    return it == props.end() ? std::string() : it->second;
}

// ---- Partition tables -----------------------------------------------------------------------

struct TableEntry {
    PartitionSpan span;
    bool extended = false;
};

// Returns nullopt when the device cannot be opened or probed, and an empty list when no table is
// found; starts and sizes are in 512-byte units as libblkid reports them.
std::optional<std::vector<TableEntry>> ReadTable(const std::string& path) {
    // Opened here rather than by libblkid, so the medium goes through the read-only opener;
    // O_NONBLOCK as libblkid's own open, so a drive without a medium answers at once.
    const int fd = OpenMediumReadOnly(path, O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    blkid_probe probe = blkid_new_probe();
    if (!probe || blkid_probe_set_device(probe, fd, 0, 0) != 0) {
        if (probe) blkid_free_probe(probe);
        close(fd);
        return std::nullopt;
    }
    std::vector<TableEntry> entries;
    blkid_probe_enable_superblocks(probe, 0);
    blkid_probe_enable_partitions(probe, 1);
    blkid_partlist list = blkid_probe_get_partitions(probe);
    int n = list ? blkid_partlist_numof_partitions(list) : 0;
    bool gpt = false;
    if (list) {
        blkid_parttable table = blkid_partlist_get_table(list);
        const char* type = table ? blkid_parttable_get_type(table) : nullptr;
        gpt = type && std::string(type) == "gpt";
    }
    for (int i = 0; i < n; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        if (!part) continue;
        blkid_loff_t start = blkid_partition_get_start(part);
        blkid_loff_t size = blkid_partition_get_size(part);
        if (start < 0 || size <= 0) continue;
        TableEntry e;
        e.span.number = uint32_t(std::max(0, blkid_partition_get_partno(part)));
        e.span.start512 = uint64_t(start);
        e.span.size512 = uint64_t(size);
        // GPT entries carry no type byte and get 0; for other tables the libblkid type is cut to
        // one byte.
        e.span.typeByte = gpt ? 0 : uint8_t(blkid_partition_get_type(part));
        e.extended = blkid_partition_is_extended(part) != 0;
        entries.push_back(e);
    }
    blkid_free_probe(probe);
    close(fd);
    return entries;
}

// MBR type bytes of extended containers, used where only udev's ID_PART_ENTRY_TYPE is at hand.
bool IsExtendedType(uint32_t type) {
    return type == 0x05 || type == 0x0f || type == 0x85;
}

// ---- Disks ----------------------------------------------------------------------------------

// Not offered even with every disk: optical drives, loop and device-mapper devices, software RAID
// and network block devices (a card behind them is listed through its own disk).
bool IsListedDisk(const DiskInfo& disk) {
    const std::string& n = disk.name;
    if (StartsWith(n, "loop") || StartsWith(n, "dm-") || StartsWith(n, "sr") ||
        StartsWith(n, "md") || StartsWith(n, "nbd")) {
        return false;
    }
    // SCSI peripheral type 5: a CD/DVD drive, whatever its name.
    return ReadSysfsNumber(disk.sysfsPath, "device/type").value_or(0) != 5;
}

// bps is the logical sector size: 512 when sysfs gives none, and always 512 for images; sectors is
// bytes divided by bps.
struct DiskFacts {
    DiskInfo info;
    uint32_t bps = 512;
    uint64_t bytes = 0;
    uint64_t sectors = 0;
    uint64_t diskSeq = 0;
    std::string dev;
    std::string vendor, model;
    bool removable = false;
};

// Gives nullopt when the registry does not know the number or an image's size cannot be read; for
// images diskSeq, dev, vendor and model stay empty.
std::optional<DiskFacts> ReadDisk(uint32_t number) {
    auto info = DiskRegistry::Instance().Find(number);
    if (!info) return std::nullopt;
    DiskFacts d;
    d.info = *info;
    std::error_code ec;
    if (info->isImage) {
        uintmax_t size = fs::file_size(info->deviceNode, ec);
        if (ec) return std::nullopt;
        d.bytes = size;
        d.removable = true;  // an image stands for the card it was taken from
    } else {
        const fs::path& dir = info->sysfsPath;
        d.bps = SysfsLogicalBlockSize(dir).value_or(512);
        // sysfs states the size in 512-byte units whatever the logical sector size, hence the
        // fixed 512.
        d.bytes = SysfsSize512(dir).value_or(0) * 512;
        d.diskSeq = ReadSysfsNumber(dir, "diskseq").value_or(0);
        d.dev = ReadSysfsAttribute(dir, "dev").value_or("");
        d.removable = SysfsRemovable(dir) || SysfsDiskBus(dir) != DiskBus::kOther;
        auto props = UdevProperties(d.dev);
        // The sysfs attribute comes first; the udev property stands in only when the attribute
        // cannot be read.
        d.vendor = ReadSysfsAttribute(dir, "device/vendor").value_or(Prop(props, "ID_VENDOR"));
        if (StartsWith(d.vendor, "0x")) d.vendor.clear();  // a PCI vendor id (virtio), no name
        d.model =
            ReadSysfsAttribute(dir, "device/model")
                .value_or(ReadSysfsAttribute(dir, "device/name").value_or(Prop(props, "ID_MODEL")));
    }
    // The exact length in the disk's own sectors: no cylinder rounding drops the tail.
    d.sectors = d.bytes / d.bps;
    // For 1,000,204,886,016 bytes at 512 bytes per sector this gives 1,953,525,168 sectors.
    return d;
}

// A mounted file system's figures; nothing when the mount point does not answer.
void FillSpace(VolumeRecord& r) {
    struct statvfs st;
    int rc;
    // Interrupted calls are retried; any other failure marks the record unmounted, so DiskItems
    // falls back to the partition length.
    do {
        rc = statvfs(r.mountPoint.c_str(), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        r.mounted = false;
        return;
    }
    r.totalBytes = uint64_t(st.f_blocks) * st.f_frsize;
    // f_bavail counts blocks available to unprivileged users, clamped to the total; used is total
    // minus that, so reserved blocks count as used.
    r.freeBytes = std::min<uint64_t>(uint64_t(st.f_bavail) * st.f_frsize, r.totalBytes);
    r.usedBytes = r.totalBytes - r.freeBytes;
}

bool SameNode(const std::string& a, const fs::path& b) {
    if (a.empty()) return false;
    // Equal path strings match at once; otherwise fs::equivalent compares the files, and an error,
    // as for a source that names no file, counts as different.
    if (fs::path(a) == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const std::string& dev,
                            const fs::path& node) {
    // The first table entry wins, matched by major:minor (dev 8:17 matches major 8, minor 17) or
    // by source node; with dev and node both empty nothing matches, so image partitions are never
    // found mounted.
    for (const MountEntry& m : mounts) {
        if (!dev.empty() && dev == std::to_string(m.major) + ":" + std::to_string(m.minor))
            return &m;
        if (!node.empty() && SameNode(m.source, node)) return &m;
    }
    return nullptr;
}

// A recognised file-system name decides the kind over the table's byte; other names keep the byte,
// which is 0 for GPT entries and whole-disk volumes.
uint8_t KindOf(const std::string& fileSystem, uint8_t typeByte) {
    if (fileSystem == "NTFS") return 7;
    if (fileSystem == "FAT32") return 11;
    if (fileSystem == "FAT") return 6;
    return typeByte;
}

struct VolumeSource {
    fs::path node;       // the partition's own node (empty for image partitions)
    std::string dev;     // "8:17" of the partition; empty where unknown
    fs::path container;  // the disk node or image, probed at an offset when node cannot be read
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Name, version, label and UUID: libblkid where the medium can be read, else the udev database,
// else the mount table.
void Identify(VolumeRecord& r, const VolumeSource& src, const std::vector<MountEntry>& mounts) {
    // The partition node is probed first, the container at the offset only when that fails, and
    // udev only when neither probe answers.
    std::optional<FileSystemProbe> probe;
    if (!src.node.empty()) probe = ProbeFileSystem(src.node);
    if (!probe && !src.container.empty())
        probe = ProbeFileSystem(src.container, src.offset, src.size);
    auto props = UdevProperties(src.dev);
    if (probe) {
        r.fileSystem = FileSystemDisplayName(probe->type, probe->version);
        r.label = probe->label;
        r.uuid = probe->uuid;
    } else if (!Prop(props, "ID_FS_TYPE").empty()) {
        r.fileSystem =
            FileSystemDisplayName(Prop(props, "ID_FS_TYPE"), Prop(props, "ID_FS_VERSION"));
        std::string enc = Prop(props, "ID_FS_LABEL_ENC");
        r.label = enc.empty() ? Prop(props, "ID_FS_LABEL") : DecodeUdevText(enc);
        r.uuid = Prop(props, "ID_FS_UUID");
    }
    // The mount table is consulted whichever source named the file system; its file-system name
    // fills in only when probe and udev both gave none.
    if (const MountEntry* m = FindMount(mounts, src.dev, src.node)) {
        r.mountPoint = m->mountPoint.string();
        r.mounted = true;
        if (r.fileSystem.empty()) r.fileSystem = MountedFileSystemName(*m);
    }
}

VolumeRecord BaseRecord(const DiskFacts& d) {
    VolumeRecord r;
    r.diskNumber = int32_t(d.info.number);
    r.bytesPerSector = d.bps;
    r.diskSeq = d.diskSeq;
    r.diskNode = d.info.deviceNode.string();
    r.diskVendor = d.vendor;
    r.diskModel = d.model;
    r.diskBytes = d.bytes;
    r.removable = d.removable;
    r.imageDisk = d.info.isImage;
    return r;
}

VolumeRecord SpaceItem(const DiskFacts& d, VolumeItem item, int64_t start, int64_t length) {
    VolumeRecord r = BaseRecord(d);
    r.item = item;
    r.start = start;
    r.length = length;
    // Space items count all their bytes as free: a 20,480-sector gap on a 512-byte disk gives
    // 10,485,760 total and free bytes.
    r.totalBytes = r.freeBytes = uint64_t(length) * d.bps;
    r.rootPath = r.diskNode;
    return r;
}

std::vector<VolumeRecord> DiskItems(const DiskFacts& d, const std::vector<MountEntry>& mounts) {
    std::vector<VolumeRecord> items;
    const bool image = d.info.isImage;
    // Read even for disks the kernel has partitioned, since table entries supply the extended flag
    // and type byte, looked up by start in 512-byte units.
    std::optional<std::vector<TableEntry>> table = ReadTable(d.info.deviceNode.string());
    auto tableEntry = [&](uint64_t start512) -> const TableEntry* {
        if (!table) return nullptr;
        for (const TableEntry& e : *table)
            if (e.span.start512 == start512) return &e;
        return nullptr;
    };

    // The kernel's view of the partitions where there is one; the table itself for an image.
    struct Part {
        uint32_t number;
        uint64_t start512, size512;
        std::string name, dev;
    };
    std::vector<Part> parts;
    std::error_code ec;
    if (!image) {
        for (fs::directory_iterator it(d.info.sysfsPath, ec), end; !ec && it != end;
             it.increment(ec)) {
            const fs::path& dir = it->path();
            auto number = ReadSysfsNumber(dir, "partition");
            auto start = ReadSysfsNumber(dir, "start");
            auto size = ReadSysfsNumber(dir, "size");
            if (!number || !start || !size) continue;
            std::string dev = ReadSysfsAttribute(dir, "dev").value_or("");
            // An extended container holds only the chain of logical partitions.
            if (const TableEntry* e = tableEntry(*start)) {
                if (e->extended) continue;
            } else {
                // No table entry at this start: udev's partition type, parsed as hex so 0x05 reads
                // as 5, decides whether the part is a container.
                std::string type = Prop(UdevProperties(dev), "ID_PART_ENTRY_TYPE");
                if (!type.empty() &&
                    IsExtendedType(uint32_t(std::strtoul(type.c_str(), nullptr, 16))))
                    continue;
                if (type.empty() && *size <= 2) continue;  // the kernel shows a container as 1 KiB
            }
            parts.push_back({uint32_t(*number), *start, *size, dir.filename().string(), dev});
        }
    }
    // Images, and disks whose kernel lists no partitions, take the libblkid table instead, without
    // node names or dev numbers.
    if (parts.empty() && table) {
        for (const TableEntry& e : *table)
            if (!e.extended)
                parts.push_back({e.span.number, e.span.start512, e.span.size512, {}, {}});
    }

    for (const Part& p : parts) {
        // Entries past 2^55 units would wrap round to some other part of the disk.
        constexpr uint64_t kLargest = UINT64_MAX / 512;
        if (p.start512 > kLargest || p.size512 > kLargest) continue;
        // Converts 512-byte units to the disk's sectors, rounding down: start 2048 on a disk with
        // 4096-byte sectors becomes sector 256.
        uint64_t start = p.start512 * 512 / d.bps;
        uint64_t length = p.size512 * 512 / d.bps;
        // Empty parts and parts starting past the disk's end are dropped; a part running past the
        // end is cut at it.
        if (length == 0 || start >= d.sectors) continue;
        length = std::min(length, d.sectors - start);
        VolumeRecord r = BaseRecord(d);
        r.item = VolumeItem::kVolume;
        r.partitionNumber = p.number;
        r.start = int64_t(start);
        r.length = int64_t(length);
        VolumeSource src;
        if (!image) {
            src.node = DeviceRoot() / p.name;
            src.dev = p.dev;
            r.rootPath = src.node.string();
        } else {
            r.rootPath = d.info.deviceNode.string();
        }
        src.container = d.info.deviceNode;
        // Set for real partitions too, so Identify can read the file system from the disk at this
        // offset when the partition node cannot be probed.
        src.offset = p.start512 * 512;
        src.size = length * d.bps;
        Identify(r, src, mounts);
        const TableEntry* e = tableEntry(p.start512);
        uint8_t typeByte = e ? e->span.typeByte : 0;
        // Without a table entry, only a udev type written with a 0x prefix gives a byte; any other
        // leaves 0.
        if (!e) {
            std::string type = Prop(UdevProperties(p.dev), "ID_PART_ENTRY_TYPE");
            if (StartsWith(type, "0x")) typeByte = uint8_t(std::strtoul(type.c_str(), nullptr, 16));
        }
        r.kind = KindOf(r.fileSystem, typeByte);
        items.push_back(r);
    }

    if (items.empty() && d.sectors > 0) {
        // No partition table: a file system on the whole disk is one volume at sector 0.
        VolumeRecord r = BaseRecord(d);
        VolumeSource src;
        src.node = d.info.deviceNode;
        src.dev = d.dev;
        Identify(r, src, mounts);
        // A whole-disk record is kept only when a file system was identified; otherwise the disk
        // shows as whole-disk free space below.
        if (!r.fileSystem.empty()) {
            r.item = VolumeItem::kVolume;
            r.start = 0;
            r.length = int64_t(d.sectors);
            r.rootPath = r.diskNode;
            r.kind = KindOf(r.fileSystem, 0);
            items.push_back(r);
        }
    }

    // The second test also catches records that FillSpace just marked unmounted, so a failing
    // statvfs leaves the partition length as total, with used and free at zero.
    for (VolumeRecord& r : items) {
        if (r.mounted) FillSpace(r);
        if (!r.mounted) {
            r.totalBytes = uint64_t(r.length) * d.bps;
            r.usedBytes = r.freeBytes = 0;
        }
    }
    std::sort(items.begin(), items.end(),
              [](const VolumeRecord& a, const VolumeRecord& b) { return a.start < b.start; });

    std::vector<VolumeRecord> gaps;
    if (items.empty()) {
        if (d.sectors > 0)
            gaps.push_back(SpaceItem(d, VolumeItem::kWholeDisk, 0, int64_t(d.sectors)));
    } else {
        // Gaps are counted from sector 63: a first partition at 2048 leaves 1985 sectors, not
        // above 16065, so no gap; a volume ending at 1,000,000 followed by one at 1,020,000 yields
        // a 20,000-sector gap.
        int64_t cursor = kSectorsPerTrack;
        for (const VolumeRecord& r : items) {
            if (r.start - cursor > kSectorsPerCylinder)
                gaps.push_back(SpaceItem(d, VolumeItem::kGap, cursor, r.start - cursor));
            cursor = std::max(cursor, r.start + r.length);
        }
        if (int64_t(d.sectors) - cursor > kSectorsPerCylinder)
            gaps.push_back(SpaceItem(d, VolumeItem::kGap, cursor, int64_t(d.sectors) - cursor));
    }
    items.insert(items.end(), gaps.begin(), gaps.end());
    std::stable_sort(items.begin(), items.end(), [](const VolumeRecord& a, const VolumeRecord& b) {
        return a.start < b.start;
    });

    for (VolumeRecord& r : items) {
        // Every item, gaps included, is numbered by its disk, disk sequence and start, so it keeps
        // that number while none of these change; 0 means the numbers ran out.
        r.letter = NumberFor(r.diskNumber, r.diskSeq, r.start);
        // The catalogue's and the same-drive checks' free-space queries go by this number.
        if (r.letter != 0 && r.item == VolumeItem::kVolume)
            SetDriveMount(r.letter, r.mounted ? fs::path(r.mountPoint) : fs::path());
    }
    return items;
}

}  // namespace

// Label and mount point are not compared, so remounting or relabelling keeps a volume the same,
// while a new UUID or a moved extent does not.
bool SameVolume(const VolumeRecord& a, const VolumeRecord& b) {
    return a.diskNumber == b.diskNumber && a.diskSeq == b.diskSeq && a.start == b.start &&
           a.length == b.length && a.uuid == b.uuid && a.item == b.item;
}

// Reads one disk by registry number, images and unlisted disks included, without touching disks_
// or the cursor.
std::vector<VolumeRecord> DiskEnumerator::EnumerateDisk(uint32_t diskNumber) {
    auto facts = ReadDisk(diskNumber);
    if (!facts) return {};
    return DiskItems(*facts, ReadMountTable());
}

// Rebuilds disks_ from a fresh registry scan, skipping images and unlisted disks and leaving out
// disks with no items; the mount table is read once for all disks. Resets the NextRecord cursor
// and returns 1 in every case.
int32_t DiskEnumerator::Enumerate() {
    disks_.clear();
    cursorValid_ = false;
    indexCursor_ = 0;
    std::vector<MountEntry> mounts = ReadMountTable();
    for (const DiskInfo& disk : DiskRegistry::Instance().Refresh()) {
        if (disk.isImage || !IsListedDisk(disk)) continue;
        auto facts = ReadDisk(disk.number);
        if (!facts) continue;
        std::vector<VolumeRecord> items = DiskItems(*facts, mounts);
        if (!items.empty()) disks_[int32_t(disk.number)] = std::move(items);
    }
    return 1;
}

// Hands out records disk by disk in the container's order, starting over after each Enumerate;
// returns false once every record has been given.
bool DiskEnumerator::NextRecord(VolumeRecord* record) {
    if (!cursorValid_) {
        diskCursor_ = disks_.begin();
        indexCursor_ = 0;
        cursorValid_ = true;
    }
    while (diskCursor_ != disks_.end() && indexCursor_ >= diskCursor_->second.size()) {
        ++diskCursor_;
        indexCursor_ = 0;
    }
    if (diskCursor_ == disks_.end()) return false;
    *record = diskCursor_->second[indexCursor_++];
    return true;
}

void DiskEnumerator::CopyAll(std::vector<VolumeRecord>* records) const {
    records->clear();
    for (const auto& [number, items] : disks_)
        records->insert(records->end(), items.begin(), items.end());
}

// Re-enumerates first, which also resets the NextRecord cursor, then appends to vanished each
// earlier record with no SameVolume match now; vanished is not cleared.
bool DiskEnumerator::FindVanished(const std::vector<VolumeRecord>& previous,
                                  std::vector<VolumeRecord>* vanished) {
    Enumerate();
    std::vector<VolumeRecord> now;
    CopyAll(&now);
    bool lastMissing = false;
    for (const VolumeRecord& old : previous) {
        bool present = std::any_of(now.begin(), now.end(),
                                   [&](const VolumeRecord& r) { return SameVolume(r, old); });
        if (!present) vanished->push_back(old);
        lastMissing = !present;
    }
    // True only when the last record in previous was missing; an empty previous gives false.
    return lastMissing;
}

// Table entries other than extended containers; empty when the path cannot be read or has no
// table.
std::vector<PartitionSpan> ListPartitions(const std::string& path) {
    std::vector<PartitionSpan> spans;
    if (auto table = ReadTable(path))
        for (const TableEntry& e : *table)
            if (!e.extended) spans.push_back(e.span);
    return spans;
}

}  // namespace keldrin
