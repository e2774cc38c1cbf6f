// Whether a path may receive a disk image: not on the disk being imaged, within the file-size limit
// of its file system, with room for what is still to be written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace keldrin {

enum class ImageDestinationProblem {
    kNone,
    kNotRegularFile,  // exists and is a device node, a folder, a link, ...
    kOnSource,        // on the disk being imaged or one of its partitions
    kFat32TooLarge,   // a FAT32 destination and a source of 4 GiB or more
    kFatTooLarge,     // a FAT12/16 destination and a source over 2 GiB
    kNoSpace,         // free space known and not larger than the bytes still to write
};

inline constexpr uint64_t kFat32LargestFile = (uint64_t(4) << 30) - 1;
inline constexpr uint64_t kFat16LargestImage = uint64_t(2) << 30;

// Checks in the order the user is told: same disk, FAT32 limit, FAT limit, free space.
// sourceBytes is the region's size; bytesMissing what the image still has to grow by (less than
// sourceBytes when an earlier copy is continued). *why, when given, gets one sentence.
ImageDestinationProblem CheckImageDestination(const std::filesystem::path& destination,
                                              uint32_t diskNumber, uint64_t sourceBytes,
                                              uint64_t bytesMissing, std::string* why = nullptr);

// True when the destination lies on disk diskNumber of the registry: on a file system mounted
// from the disk or any of its partitions (by the device of the nearest existing folder, or by
// the mount that holds it), or, for an image entered as a disk, the image itself or a file system
// mounted from it through a loop device.
bool ImageDestinationOnDisk(const std::filesystem::path& destination, uint32_t diskNumber);

// What an image at destination still lacks of sourceBytes: less than all of it only when a map
// of the same size lies beside an existing image that will be continued.
uint64_t ImageBytesMissing(const std::filesystem::path& destination, uint64_t sourceBytes);

}  // namespace keldrin
