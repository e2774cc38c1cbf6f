// A stand-in for the deep-scan engine's sweep in these tests: every sector of an image that
// begins a file record goes to the deep NTFS scanner, then its folder pass runs.
#pragma once

#include <cstdint>
#include <filesystem>

#include "ntfs/CProfessionalNtfsRecovery.h"

namespace keldrin::test {

struct SweepCounts {
    uint64_t candidates = 0;  // records handed over
    int32_t folderPass = 0;   // RunFolderPass's result
};

// Sectors [first, end) of the image or disk node, in sectors of sectorSize bytes. The scanner
// must have been opened on the same medium and its store opened.
SweepCounts SweepImage(CProfessionalNtfsRecovery& engine, const std::filesystem::path& image,
                       uint64_t first = 0, uint64_t end = UINT64_MAX, bool folderPass = true,
                       uint32_t sectorSize = 512);

}  // namespace keldrin::test
