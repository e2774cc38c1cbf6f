// Where recovered files may be written: never onto the medium being scanned, never outside the
// folder the user chose, never over a file that is already there. Shared by the command line and
// the desktop recovery worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/DiskRegistry.h"

namespace keldrin {

// What a scanned medium lives on: the block devices of its disk and partitions, and regular
// files (images, or the device nodes of a fake tree).
struct ScannedMedium {
    std::vector<dev_t> devices;
    std::vector<std::filesystem::path> files;
};

// Adds a disk of the registry: its device node (a block device or an image file), its sysfs
// device and every partition of it.
void AddDiskToMedium(const DiskInfo& disk, ScannedMedium* medium);

// True when the destination folder (or, while it does not exist yet, its nearest existing
// ancestor) lives on the medium: on the disk or one of its partitions, on a file system whose
// loop device reads one of its files, or is such a file. *why says which (English).
bool DestinationOnMedium(const std::filesystem::path& destination, const ScannedMedium& medium,
                         std::string* why);

// True when path, with the symbolic links of its existing part resolved, lies inside folder.
bool LiesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Creates path as a new empty file (exclusively, never through a symbolic link), or when a
// file of that name exists the first free "name(1).ext", "name(2).ext", ... so that nothing is
// ever written over. 0 with *reserved set, or the error of the failed create.
int32_t ReserveUniqueFile(const std::filesystem::path& path, std::filesystem::path* reserved);

// The same for a new folder.
int32_t ReserveUniqueFolder(const std::filesystem::path& path, std::filesystem::path* reserved);

}  // namespace keldrin
