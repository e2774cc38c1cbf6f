// One MFT record as the NTFS engines read it: the boot-sector fields, the update-sequence fixups,
// the attribute walk with resident values, file names and mapping pairs, and raw mapping pairs
// appended to a list as the extents of an attribute list are.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzMedium.h"
#include "ntfs/NtfsLayout.h"

using namespace keldrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ntfs::BootGeometry boot;
    if (size >= 512 && ntfs::ParseBootSector(data, &boot)) {
        KELDRIN_FUZZ_CHECK(boot.bytesPerSector >= 512 && boot.bytesPerSector <= 4096);
        KELDRIN_FUZZ_CHECK(boot.recordSize >= boot.bytesPerSector);
        KELDRIN_FUZZ_CHECK(uint64_t(boot.sectorsPerCluster) * boot.bytesPerSector <=
                           ntfs::kMaxClusterBytes);
    }
    ntfs::SectorsPerClusterFromBoot(data[0], 512);

    // The first byte picks the volume's sector size; the record follows, cut or zero-padded
    // to the record size; what is left is a second run list.
    RecordGeometry geometry;
    geometry.bytesPerSector = 512u << (data[0] % 4);
    geometry.sectorsPerRecord = geometry.bytesPerSector == 512 ? 2 : 1;
    const uint32_t recordSize = geometry.RecordSize();
    const size_t taken = std::min<size_t>(size - 1, recordSize);
    std::vector<uint8_t> record(recordSize, 0);
    std::memcpy(record.data(), data + 1, taken);
    const uint8_t* rest = data + 1 + taken;
    const size_t restSize = size - 1 - taken;

    if (!ntfs::IsFileRecord(record.data())) return 0;
    ntfs::ApplyFixups(record.data(), geometry);
    const uint32_t bound = ntfs::RecordBound(record.data(), recordSize);
    KELDRIN_FUZZ_CHECK(bound <= recordSize);

    RunList runs;
    ntfs::AttributeWalker walker(record.data(), bound);
    ntfs::AttributeView attribute;
    for (int n = 0; n < 4096 && walker.Next(&attribute); ++n) {
        KELDRIN_FUZZ_CHECK(attribute.data == record.data() + attribute.offset);
        KELDRIN_FUZZ_CHECK(uint64_t(attribute.offset) + attribute.length <= bound);
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        if (ntfs::ResidentValue(attribute, &value, &length)) {
            KELDRIN_FUZZ_CHECK(value >= attribute.data &&
                               value + length <= attribute.data + attribute.length);
        }
        uint64_t realSize = 0;
        ntfs::NonResidentRealSize(attribute, &realSize);
        if (attribute.nonResident) {
            ntfs::NonResidentStartVcn(attribute);
            const size_t before = runs.size();
            const size_t added = ntfs::DecodeRunList(attribute, runs);
            KELDRIN_FUZZ_CHECK(runs.size() == before + added);
        }
        ntfs::FileNameValue name;
        if (ntfs::ParseFileName(attribute, &name)) {
            KELDRIN_FUZZ_CHECK(name.name.size() <= 255 * 3);
        }
        ntfs::IsWantedAttribute(attribute, ntfs::kTypeData);
    }
    RunList tail;
    ntfs::DecodeMappingPairs(rest, uint32_t(std::min<size_t>(restSize, 65536)), tail);
    ntfs::AppendRunList(runs, tail);
    ntfs::RunListClusters(runs);
    ntfs::RunListPosition(runs);
    return 0;
}
