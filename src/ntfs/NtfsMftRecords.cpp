// Single MFT records: where record n lies, reading and fixing it up, and the lookups of a data
// attribute's runs, resident value and size.
#include <algorithm>
#include <cstring>

#include "ntfs/CFastNtfsRecovery.h"
#include "platform/ByteOrder.h"
#include "platform/Errors.h"

namespace keldrin {

using namespace ntfs;

// Walks the runs, adding up each run's sectors as the MFT-relative position, until the run holding
// the target sector is reached. For example, with 8 sectors per cluster and 2 per record, record
// 10 is sector 20. Runs {2 clusters, delta 100} and {4, delta 50} cover 0..16 and 16..48, so it
// lies in the second at cluster 150: startSector_ + 1200 + 4.
uint64_t CFastNtfsRecovery::RecordSectorOver(const RunList& mapping, uint64_t recordNumber) const {
    const uint64_t spc = uint64_t(sectorsPerCluster_);
    // With at most 2 sectors per record, this bound keeps the product below from overflowing;
    // startSector_ is the failure answer here as elsewhere.
    if (recordNumber > (uint64_t(1) << 48)) return startSector_;
    const uint64_t target = recordNumber * sectorsPerRecord_;  // sectors into the MFT
    const uint64_t clusters = ClusterCount();
    uint64_t logical = 0;
    uint64_t cluster = 0;
    for (const DataRun& run : mapping) {
        if (!run.sparse) cluster += uint64_t(run.delta);
        // A run longer than the volume's cluster count cannot be real, and refusing it keeps
        // run.length * spc from overflowing.
        if (run.length > clusters) return startSector_;
        const uint64_t length = run.length * spc;
        if (target < logical + length) {
            // A record in a hole or a run off the volume has no sector; the volume's first
            // sector holds no FILE record, so the caller's check fails.
            if (run.sparse || cluster >= clusters) return startSector_;
            return startSector_ + cluster * spc + (target - logical);
        }
        logical += length;
    }
    return startSector_;
}

uint64_t CFastNtfsRecovery::RecordSector(uint64_t recordNumber) const {
    return RecordSectorOver(mftRuns_, recordNumber);
}

// Reads count MFT-relative sectors starting at first, splitting the read wherever a run ends.
// *read always reports how many sectors arrived, even on failure.
int32_t CFastNtfsRecovery::ReadMftSectors(uint64_t first, uint32_t count, uint8_t* buffer,
                                          uint32_t* read) {
    *read = 0;
    const uint64_t spc = uint64_t(sectorsPerCluster_);
    uint64_t logical = 0;
    uint64_t cluster = 0;
    for (const DataRun& run : mftRuns_) {
        cluster += uint64_t(run.delta);
        const uint64_t length = run.length * spc;
        // Each piece reaches either count or the run's end, so a run is read from at most once
        // before the walk moves on.
        while (*read < count && first + *read >= logical && first + *read < logical + length) {
            const uint64_t offset = first + *read - logical;
            const uint32_t piece = uint32_t(std::min<uint64_t>(count - *read, length - offset));
            uint32_t got = 0;
            const int32_t result = ReadSectors(device_, buffer + uint64_t(*read) * bytesPerSector_,
                                               startSector_ + cluster * spc + offset,
                                               int32_t(piece), bytesPerSector_, &got);
            *read += got;
            if (result != kErrorSuccess) return result;
            // A short read without an error code still counts as a fault, so the caller never
            // takes a partial buffer as whole.
            if (got < piece) return kErrorReadFault;
        }
        logical += length;
        if (*read >= count) break;
    }
    // If the runs end before count sectors are read, the MFT is too short and the read fails.
    return *read < count ? kErrorReadFault : kErrorSuccess;
}

int32_t CFastNtfsRecovery::ReadRecord(uint64_t sector, std::vector<uint8_t>& record) {
    // The buffer is sized and zeroed first, so a failed read leaves no bytes from an earlier
    // record.
    record.assign(recordSize_, 0);
    uint32_t got = 0;
    const int32_t result = ReadSectors(device_, record.data(), sector, int32_t(sectorsPerRecord_),
                                       bytesPerSector_, &got);
    if (result != kErrorSuccess) return result;
    return got < sectorsPerRecord_ ? kErrorReadFault : kErrorSuccess;
}

int32_t CFastNtfsRecovery::LoadRecord(uint64_t sector, std::vector<uint8_t>& record) {
    const int32_t result = ReadRecord(sector, record);
    if (result != kErrorSuccess) return result;
    // The "FILE" check comes before the fixups, so the fixups are never applied to a sector that
    // holds no record.
    if (!IsFileRecord(record.data())) return kNtfsNotFileRecord;
    ApplyFixups(record.data(), geometry_);
    return kErrorSuccess;
}

// Appends the runs of the first attribute of this type in the record. If followLists is set and an
// attribute list is present, the extents resolved from that list win. The record's own attribute
// is used only when the list yields nothing. realSize is optional.
int32_t CFastNtfsRecovery::RunsOfRecord(const uint8_t* record, uint32_t type, RunList& runs,
                                        bool followLists, uint64_t* realSize) {
    AttributeWalker walker(record, RecordBound(record, recordSize_));
    AttributeView a, list;
    bool haveList = false, found = false;
    RunList own;
    uint64_t ownSize = 0;
    while (walker.Next(&a)) {
        if (a.type == kTypeAttributeList) {
            list = a;
            haveList = true;
        } else if (!found && IsWantedAttribute(a, type)) {
            found = true;
            DecodeRunList(a, own);
            // ownSize stays 0 when the header is too short to hold a real size.
            NonResidentRealSize(a, &ownSize);
        }
    }
    if (followLists && haveList) {
        // The list names every extent, the one in this record included, in VCN order.
        RunList extents;
        uint64_t listSize = 0;
        const int32_t result = ResolveList(record, list, type, extents, &listSize);
        if (!extents.empty()) {
            AppendRunList(runs, extents);
            if (realSize) *realSize = listSize;
            return kErrorSuccess;
        }
        // If the list resolved nothing and the record holds no such attribute, the list's own
        // error is passed on, or kNtfsNoAttribute when it had none.
        if (!found) return result != kErrorSuccess ? result : kNtfsNoAttribute;
    }
    if (!found) return kNtfsNoAttribute;
    AppendRunList(runs, own);
    if (realSize) *realSize = ownSize;
    return kErrorSuccess;
}

int32_t CFastNtfsRecovery::ReadRecordRuns(uint64_t sector, uint32_t type, RunList& runs) {
    std::vector<uint8_t> record;
    const int32_t result = LoadRecord(sector, record);
    if (result != kErrorSuccess) return result;
    return RunsOfRecord(record.data(), type, runs, true);
}

// Only the first unnamed data attribute decides the result. If it is non-resident, the answer is
// kNtfsNoResidentData, which tells the caller to read runs instead.
int32_t ResidentDataOf(const uint8_t* record, uint32_t recordBytes, std::vector<uint8_t>& data) {
    AttributeWalker walker(record, RecordBound(record, recordBytes));
    AttributeView a;
    while (walker.Next(&a)) {
        if (!IsWantedAttribute(a, kTypeData)) continue;
        if (a.nonResident) return kNtfsNoResidentData;
        const uint8_t* value;
        uint32_t length;
        // A value as long as the whole record cannot fit beside the record's headers, so it is
        // refused.
        if (!ResidentValue(a, &value, &length) || length >= recordBytes) {
            return kErrorInvalidParameter;
        }
        data.assign(value, value + length);
        return kErrorSuccess;
    }
    return kNtfsNoResidentData;
}

int32_t CFastNtfsRecovery::ReadResidentData(uint64_t sector, std::vector<uint8_t>& data) {
    std::vector<uint8_t> record;
    // Any load failure reads as "not resident". CopyEntryData then tries ReadRecordRuns, which
    // reloads the record and reports the real error.
    if (LoadRecord(sector, record) != kErrorSuccess) return kNtfsNoResidentData;
    return ResidentDataOf(record.data(), recordSize_, data);
}

int32_t CFastNtfsRecovery::ReadDataSize(uint64_t sector, uint64_t* size) {
    std::vector<uint8_t> record;
    const int32_t result = LoadRecord(sector, record);
    if (result != kErrorSuccess) return result;
    AttributeWalker walker(record.data(), RecordBound(record.data(), recordSize_));
    AttributeView a;
    bool haveList = false;
    while (walker.Next(&a)) {
        if (a.type == kTypeAttributeList) haveList = true;
        // The first unnamed data attribute in the base record gives the size directly, whether it
        // is resident or not.
        if (!IsWantedAttribute(a, kTypeData)) continue;
        return AttributeValueSize(a, size) ? kErrorSuccess : kErrorInvalidParameter;
    }
    // Only when the base record holds no data attribute and names an attribute list is the size
    // taken from the list's extents.
    if (haveList) {
        RunList runs;
        uint64_t listSize = 0;
        if (RunsOfRecord(record.data(), kTypeData, runs, true, &listSize) == kErrorSuccess) {
            *size = listSize;
            return kErrorSuccess;
        }
    }
    // No data attribute was found in the record or through its list.
    return kErrorInvalidParameter;
}

}  // namespace keldrin
