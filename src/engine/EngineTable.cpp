/*
 * Maps a detected file system to a fresh, unopened engine and reads the bytes that detection
 * needs. For deep requests, CreateEngine uses one deep maker, which is handed the factory's own
 * OpenDiskRecovery and OpenImageRecovery as fast-mode openers. Fast requests go through FamilyOf,
 * which folds the three FAT variants into one family, and then through a linear search of
 * kFastEngines for that family's maker. ReadDetectionBytes checks the region against both its
 * declared length and the device's length before reading.
 */
#include "engine/EngineTable.h"

#include <algorithm>

#include "deep/CProfessionalRecovery.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

enum class Family { kNtfs, kFat, kExt };

struct EngineRow {
    Family family;
    EngineMaker fast;
};

// One row per fast engine; an engine joins by adding its row.
constexpr EngineRow kFastEngines[] = {
    {Family::kNtfs, MakeFastNtfsEngine},
    {Family::kFat, MakeFastFatEngine},
    {Family::kExt, MakeFastExtEngine},
};

// The deep-scan engine, for any region; it makes its region's fast engine through the factory's
// own fast-mode openers.
std::unique_ptr<IFileRecoveryParse> MakeFactoryDeepEngine() {
    return MakeDeepEngine(FastEngineOpeners{&OpenDiskRecovery, &OpenImageRecovery});
}
constexpr EngineMaker kDeepEngine = &MakeFactoryDeepEngine;

bool FamilyOf(DetectedFileSystem fs, Family* family) {
    switch (fs) {
        case DetectedFileSystem::kNtfs:
            *family = Family::kNtfs;
            return true;
        case DetectedFileSystem::kFat12:
        case DetectedFileSystem::kFat16:
        case DetectedFileSystem::kFat32:
            *family = Family::kFat;
            return true;
        case DetectedFileSystem::kExt:
            *family = Family::kExt;
            return true;
        case DetectedFileSystem::kNone:
        case DetectedFileSystem::kBitLocker:
            return false;
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return false;
}

}  // namespace

bool HaveDeepEngine() {
    return kDeepEngine != nullptr;
}

std::unique_ptr<IFileRecoveryParse> CreateEngine(DetectedFileSystem fs, bool deep) {
    if (deep) return kDeepEngine ? kDeepEngine() : nullptr;
    Family family;
    if (!FamilyOf(fs, &family)) return nullptr;
    for (const EngineRow& row : kFastEngines) {
        // The first row of the family wins, so a second row for the same family would never be
        // used.
        if (row.family == family) return row.fast();
    }
    return nullptr;
}

int32_t ReadDetectionBytes(SectorDevice& device, uint64_t startSector, uint64_t sectorCount,
                           uint32_t bytesPerSector, std::vector<uint8_t>& out, bool* tooShort) {
    if (tooShort) *tooShort = false;
    if (bytesPerSector == 0) return kErrorInvalidParameter;
    // Sectors needed to cover 16 KiB (one sector when a sector is larger than that).
    uint64_t needed = (kDetectionBytes + bytesPerSector - 1) / bytesPerSector;
    bool shortRegion = sectorCount < needed;
    // A device sectorCount of 0 skips this check, so only the region's own length is tested.
    if (!shortRegion && device.sectorCount != 0) {
        shortRegion =
            startSector >= device.sectorCount || device.sectorCount - startSector < needed;
    }
    if (shortRegion) {
        if (tooShort) *tooShort = true;
        return kErrorInvalidParameter;
    }
    std::vector<uint8_t> buffer(size_t(needed) * bytesPerSector);
    uint32_t sectorsRead = 0;
    int32_t err = ReadSectors(device, buffer.data(), startSector, int32_t(needed), bytesPerSector,
                              &sectorsRead);
    if (err != kErrorSuccess) return err;
    // A short read without an error still fails, since detection needs the full 16 KiB.
    if (sectorsRead < needed) return kErrorReadFault;
    // Trims the surplus when a sector exceeds 16 KiB; for example, a 32768-byte read is cut to
    // 16384.
    buffer.resize(kDetectionBytes);
    out = std::move(buffer);
    return kErrorSuccess;
}

}  // namespace keldrin
