// Opening an NTFS volume: the boot sector's geometry, the sector device and the MFT's own runs.
#include "ntfs/CFastNtfsRecovery.h"

#include <algorithm>
#include <array>

#include "engine/EngineTable.h"
#include "platform/Errors.h"

namespace keldrin {

namespace {
// The boot read covers 4096 bytes. OpenImage reads them as eight 512-byte sectors. OpenDisk reads
// 4096 divided by the disk's sector size, at least one sector.
constexpr uint32_t kBootReadBytes = 4096;
}  // namespace

CFastNtfsRecovery::CFastNtfsRecovery() = default;

CFastNtfsRecovery::~CFastNtfsRecovery() {
    store_.reset();  // flushes what the store still buffers
    CloseDevice(device_);
}

std::unique_ptr<IFileRecoveryParse> MakeFastNtfsEngine() {
    return std::make_unique<CFastNtfsRecovery>();
}

// Parses the boot sector again and copies its geometry. startSector_ and totalSectors_ must
// already be set, because the MFT cluster bound and the MFT's start sector are derived from them.
int32_t CFastNtfsRecovery::AdoptBootSector(const uint8_t* boot) {
    ntfs::BootGeometry g;
    if (!ntfs::ParseBootSector(boot, &g)) return kErrorInvalidParameter;
    bytesPerSector_ = g.bytesPerSector;
    sectorsPerCluster_ = g.sectorsPerCluster;
    sectorsPerRecord_ = g.sectorsPerRecord;
    recordSize_ = g.recordSize;
    scanChunkSize_ = g.scanChunkSize;
    geometry_ = RecordGeometry{g.sectorsPerRecord, g.bytesPerSector};
    // Example: 1000 sectors at 8 per cluster give 125 clusters, so an MFT cluster of 126 is
    // refused.
    if (g.mftCluster > totalSectors_ / uint64_t(g.sectorsPerCluster)) return kErrorInvalidParameter;
    mftStartSector_ = startSector_ + uint64_t(g.sectorsPerCluster) * g.mftCluster;
    scanChunk_.assign(scanChunkSize_, 0);
    return kErrorSuccess;
}

// Integer division drops a trailing partial cluster: 1001 sectors at 8 per cluster still give 125.
uint64_t CFastNtfsRecovery::ClusterCount() const {
    return totalSectors_ / uint64_t(sectorsPerCluster_);
}

// Leaves mftRuns_ empty when the MFT record's runs cannot be read. Otherwise it keeps only the
// leading runs that pass the checks, dropping the first failing run and every run after it.
void CFastNtfsRecovery::LoadMftRuns() {
    mftRuns_.clear();
    RunList runs;
    if (ReadRecordRuns(mftStartSector_, ntfs::kTypeData, runs) != kErrorSuccess) return;
    // Keep the runs that lie on the volume: a damaged run list must not send the walk off the
    // end of the device or into a huge read.
    const uint64_t clusters = ClusterCount();
    uint64_t position = 0;
    for (const DataRun& run : runs) {
        if (run.sparse) break;
        // Each delta is relative to the previous run's start, so deltas 100 and -40 put the runs
        // at clusters 100 and 60. A start below zero wraps to a huge value and fails the next
        // check.
        position += uint64_t(run.delta);
        // The run must end inside the volume: with 125 clusters and a start of 100, a length of 25
        // is kept and 26 is not.
        if (position >= clusters || run.length == 0 || run.length > clusters - position) break;
        mftRuns_.push_back(run);
    }
}

// The boot sector is parsed once here only to learn bytesPerSector for totalSectors_.
// AdoptBootSector then parses it again.
int32_t CFastNtfsRecovery::OpenImage(const std::filesystem::path& image, uint16_t sourceId) {
    CloseDevice(device_);
    opened_ = false;
    mftRuns_.clear();
    sourceId_ = sourceId;
    // An image holds the volume from its first byte.
    startSector_ = 0;
    int32_t result = OpenImageFile(device_, image);
    if (result != kErrorSuccess) return result;
    uint64_t fileSize = 0;
    result = QueryFileSize(image, &fileSize);
    if (result != kErrorSuccess) return result;
    std::array<uint8_t, kBootReadBytes> boot{};
    uint32_t got = 0;
    result = ReadSectors(device_, boot.data(), 0, kBootReadBytes / 512, 512, &got);
    if (result != kErrorSuccess) return result;
    ntfs::BootGeometry g;
    if (!ntfs::ParseBootSector(boot.data(), &g)) return kErrorInvalidParameter;
    // Counted in the volume's own sectors, the unit of every sector number this engine uses.
    totalSectors_ = fileSize / g.bytesPerSector;
    result = AdoptBootSector(boot.data());
    if (result != kErrorSuccess) return result;
    opened_ = true;
    LoadMftRuns();
    return kErrorSuccess;
}

int32_t CFastNtfsRecovery::OpenDisk(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                                    uint16_t sourceId) {
    CloseDevice(device_);
    opened_ = false;
    mftRuns_.clear();
    sourceId_ = sourceId;
    int32_t result = OpenPhysicalDisk(device_, diskNumber);
    if (result != kErrorSuccess) return result;
    uint32_t diskSectorSize = 512;
    // Falls back to 512 bytes when the query fails or reports 0, which keeps the division below
    // from being by zero.
    if (DiskSectorSize(diskNumber, &diskSectorSize) != kErrorSuccess || diskSectorSize == 0) {
        diskSectorSize = 512;
    }
    std::array<uint8_t, kBootReadBytes> boot{};
    // Example: 512-byte sectors give 8 sectors, and 4096-byte sectors give 1.
    const int32_t count = int32_t(std::max<uint32_t>(1, kBootReadBytes / diskSectorSize));
    // A disk sector larger than 4096 bytes would overrun the boot buffer, so it is refused.
    if (uint64_t(count) * diskSectorSize > boot.size()) return kErrorInvalidParameter;
    uint32_t got = 0;
    result = ReadSectors(device_, boot.data(), startSector, count, diskSectorSize, &got);
    if (result != kErrorSuccess) return result;
    ntfs::BootGeometry g;
    if (!ntfs::ParseBootSector(boot.data(), &g)) return kErrorInvalidParameter;
    // The region comes in the disk's sectors; the engine counts in the volume's.
    if (g.bytesPerSector == diskSectorSize) {
        startSector_ = startSector;
        totalSectors_ = sectorCount;
    } else {
        const uint64_t startByte = startSector * diskSectorSize;
        if (startByte % g.bytesPerSector != 0) return kErrorInvalidParameter;
        startSector_ = startByte / g.bytesPerSector;
        totalSectors_ = sectorCount * diskSectorSize / g.bytesPerSector;
    }
    result = AdoptBootSector(boot.data());
    if (result != kErrorSuccess) return result;
    opened_ = true;
    LoadMftRuns();
    return kErrorSuccess;
}

// Only stores the callbacks, context and scale, replacing earlier values; it always returns
// success.
int32_t CFastNtfsRecovery::SetProgressCallback(ProgressCallback progress, CopyProgressCallback copy,
                                               void* context, int32_t scale) {
    progress_ = progress;
    copyProgress_ = copy;
    context_ = context;
    scale_ = scale;
    return kErrorSuccess;
}

}  // namespace keldrin
