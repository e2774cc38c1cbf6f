// What the fast NTFS engine's extraction (recovery of files and folder trees, preview) needs of
// an engine whose entries it copies: the deep NTFS scan hands its own lookups, listings and
// bounds to it instead of copying the sinks, the run reader and the folder walk.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ScanEntry.h"
#include "ntfs/NtfsLayout.h"
#include "storage/SectorDevice.h"

namespace keldrin {

class NtfsCopySource {
public:
    virtual ~NtfsCopySource() = default;
    // The entry's unnamed data: its resident value (*resident = true) or its runs. 0 or the
    // lookup's result (kNtfsNotFileRecord, kNtfsNoAttribute, kNtfsNoResidentData, an error).
    virtual int32_t EntryData(const ScanEntry& entry, std::vector<uint8_t>& value, RunList& runs,
                              bool* resident) = 0;
    virtual int32_t ListChildren(const ScanEntry* folder, uint32_t keyHigh,
                                 std::vector<ScanEntry>& out) = 0;
    // The folders above the entry as the store keeps them, nearest first.
    virtual int32_t ListAncestors(const ScanEntry& entry, std::vector<ScanEntry>& out) = 0;
    virtual SectorDevice& Device() = 0;
    virtual uint32_t DeviceSectorSize() const = 0;
    // How many sectors from the entry's region start its data may occupy.
    virtual uint64_t RegionSectors(const ScanEntry& entry) const = 0;
};

}  // namespace keldrin
