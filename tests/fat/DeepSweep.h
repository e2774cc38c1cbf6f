// A stand-in for the deep-scan engine's sweep in the deep FAT tests: every sector of an image is
// classified and handed to the deep FAT scanner as the sweep does (a subfolder start to
// OnSubfolderStart, any other sector that looks like directory entries to OnDirectorySector).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "fat/CProfessionalFatRecovery.h"

namespace keldrin::test {

// Sectors [first, end) of the image (512 bytes each); end is clamped to the image.
void SweepSectors(CProfessionalFatRecovery& engine, const std::filesystem::path& image,
                  uint64_t first = 0, uint64_t end = UINT64_MAX);

// An engine opened on the image with a new log in a fresh scan-log folder, prepared, swept
// and finished; null (with a test failure) when a step failed. freeOnly: only the sectors that
// the live volume's allocation map leaves free, as the deep-scan engine sweeps a live volume.
std::unique_ptr<CProfessionalFatRecovery> DeepScanImage(const std::filesystem::path& image,
                                                        bool freeOnly = false);

}  // namespace keldrin::test
