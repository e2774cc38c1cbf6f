// Probes into a FAT volume's data area under a given layout, shared by the fast and the deep
// FAT engines: the lost high half of a deleted FAT32 entry's first cluster, and whether a file's
// first cluster still begins like data of its type.
#pragma once

#include <cstdint>
#include <string>

#include "fat/FatCopy.h"
#include "fat/FatGeometry.h"
#include "storage/SectorDevice.h"

namespace keldrin {

// Sectors are read through read; regionEnd is the first absolute sector past the volume.
struct FatProbeContext {
    const FatGeometry* geometry;
    uint64_t regionEnd;
    uint32_t bytesPerSector;
    FatSectorReader read;
    SectorDevice* device;  // for the signature checks that read on
};

// The first h <= 256 whose cluster h * 65536 + low starts a subfolder ("." and ".."), or whose
// first sector begins like a file of the name's extension. *high stays 0 when none does. 0 or
// the read error that ended the search.
int32_t ProbeFolderClusterHigh(const FatProbeContext& p, uint16_t low, uint16_t* high);
int32_t ProbeFileClusterHigh(const FatProbeContext& p, const std::string& name, uint16_t low,
                             uint16_t* high);
// 1 when the file's first cluster begins like a file of its extension (or cannot be tested),
// 0 when it does not: the data has been overwritten.
int32_t ProbeContent(const FatProbeContext& p, const std::string& name, uint32_t firstCluster);

}  // namespace keldrin
