// What a deep scan keeps beside its logs to be continued: the whole-region setting, the
// fingerprint of the region it was made on, and at each checkpoint the record count of each
// store (a resumed scan cuts each store back to it). Also the small hashes the fingerprint uses.
#pragma once

#include <cstdint>
#include <filesystem>

#include "deep/CProfessionalRecovery.h"
#include "storage/SectorDevice.h"

namespace keldrin {

inline constexpr const char* kDeepStateName = "Deep.state";
inline constexpr const char* kDeepFatStateName = "DeepFat.state";
inline constexpr const char* kDeepNtfsStateName = "DeepNtfs.state";

struct DeepStateFile {
    bool whole = false;
    CProfessionalRecovery::Fingerprint fingerprint;
    uint64_t signatureRecords = 0;
    uint64_t fatRecords = 0;
    uint64_t ntfsRecords = 0;
    uint64_t unreadableSectors = 0;
    uint64_t sectorsTotal = 0;  // what the sweep covers, for the percentage of a listing
};

// Written whole to a temporary file and renamed over the old one. 0 or the write error.
int32_t WriteDeepState(const std::filesystem::path& folder, const DeepStateFile& state);
// 0; 2 when there is none; 87 when it is damaged or of another version.
int32_t ReadDeepState(const std::filesystem::path& folder, DeepStateFile* state);

inline constexpr uint64_t kHashSeed = 0xcbf29ce484222325ull;
// FNV-1a over the eight bytes of value.
uint64_t HashMix(uint64_t hash, uint64_t value);
// A hash of the region's first 16 KiB (fewer when the region is shorter); 0 when unreadable.
uint64_t HashRegionHead(SectorDevice& device, uint64_t startSector, uint64_t sectorCount,
                        uint32_t bytesPerSector);
// The serial number of the region's boot sector, 0 when it has none or cannot be read.
uint32_t RegionSerial(SectorDevice& device, uint64_t startSector, uint32_t bytesPerSector);

}  // namespace keldrin
