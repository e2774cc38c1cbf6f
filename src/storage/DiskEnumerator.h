// The disks and volumes a user can pick: every partition of every disk of the disk registry, the
// unallocated gaps between them, whole disks that carry nothing, and a disk with a file system but
// no partition table as one volume at sector 0. Everything comes from sysfs, the udev database,
// libblkid and the mount table; removable and bus are read from sysfs without opening the
// device, so an ordinary user who may not read a card still sees it.
//
// Volumes have no drive letter: each item gets a number (its source id) that stays the same for
// the life of the process, keyed by (disk number, the kernel's diskseq, start), never reused for
// another item and always below 1001 (image files count from 1001). Each enumeration ties the
// numbers of mounted volumes to their mount points (SetDriveMount) and unties the unmounted ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace keldrin {

enum class VolumeItem : uint8_t { kVolume, kGap, kWholeDisk };

// One row of the disk list, copied whole. Start and length count the disk's own logical sectors.
struct VolumeRecord {
    uint16_t letter = 0;  // the stable number standing for a drive letter; 0 when none was left
    uint8_t kind = 0;     // 7 NTFS, 11 FAT32, 6 FAT, else the partition-type byte; 0 for gaps
    int32_t diskNumber = -1;
    uint32_t partitionNumber = 0;  // 0 for gaps, whole disks and a disk-wide file system
    uint64_t totalBytes = 0;       // the file system's size where mounted, else the length
    uint64_t usedBytes = 0;
    uint64_t freeBytes = 0;  // 0 when unmounted; the total for gaps and whole disks
    int64_t start = 0;
    int64_t length = 0;
    std::string fileSystem;  // "NTFS", "FAT32", "FAT", "exFAT", "ext4", ...; empty for gaps
    std::string rootPath;    // the volume's device node (/dev/sdb1), or the image file
    std::string label;       // text from the medium: show it as plain text only

    VolumeItem item = VolumeItem::kVolume;
    bool mounted = false;  // used and free bytes are known
    std::string mountPoint;
    std::string uuid;
    uint32_t bytesPerSector = 512;
    uint64_t diskSeq = 0;  // the kernel's diskseq of the disk (0 where it has none)

    // The disk the item lies on.
    std::string diskNode;  // /dev/sdb, or the image file
    std::string diskVendor;
    std::string diskModel;
    uint64_t diskBytes = 0;
    bool removable = false;  // removable media, or on a USB or SD bus
    bool imageDisk = false;  // an image file with a partition table entered as a disk
};

// The same item on the same medium: disk, diskseq, start, length and file-system UUID agree.
bool SameVolume(const VolumeRecord& a, const VolumeRecord& b);

class DiskEnumerator {
public:
    // 1 when the list was built (it may be empty). Resets the cursor. Image disks of the registry
    // are left out: they are listed by EnumerateDisk under their image.
    int32_t Enumerate();
    // The next item: disk by disk in ascending disk number, each disk's items by start.
    bool NextRecord(VolumeRecord* record);
    void CopyAll(std::vector<VolumeRecord>* records) const;
    // Re-enumerates, then appends every previous item no current item is the same volume as
    // (SameVolume). True when the last previous item was missing.
    bool FindVanished(const std::vector<VolumeRecord>& previous,
                      std::vector<VolumeRecord>* vanished);

    // The items of one registered disk (a block device or an image disk), sorted by start.
    static std::vector<VolumeRecord> EnumerateDisk(uint32_t diskNumber);

private:
    std::map<int32_t, std::vector<VolumeRecord>> disks_;
    std::map<int32_t, std::vector<VolumeRecord>>::const_iterator diskCursor_;
    size_t indexCursor_ = 0;
    bool cursorValid_ = false;
};

// The partitions a partition table on a file or device describes, extended containers left out.
struct PartitionSpan {
    uint32_t number = 0;
    uint64_t start512 = 0;  // 512-byte units, whatever the disk's sector size
    uint64_t size512 = 0;
    uint8_t typeByte = 0;  // the MBR type; 0 on GPT
};
// Empty when the source cannot be read or holds no table.
std::vector<PartitionSpan> ListPartitions(const std::string& path);

// The first number handed to image files: volume numbers stay below it.
inline constexpr uint16_t kFirstImageNumber = 1001;

}  // namespace keldrin
