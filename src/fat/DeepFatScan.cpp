// The deep FAT scan: volume layouts from the boot sector or from pairs of subfolder starts, and
// the parsing of the directory sectors the sweep hands over, with long-name runs joined across
// sectors that arrive apart.
#include <algorithm>
#include <bit>
#include <cstring>

#include "fat/DeepFatImpl.h"
#include "platform/ByteOrder.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin {
namespace {

// 4096 bytes is 8 sectors of 512 bytes, or 1 sector of 4096 bytes.
constexpr uint32_t kBootReadBytes = 4096;
// RecordFolder drops a folder cluster above this value when no layout places the entry.
constexpr uint32_t kMaxFat32Cluster = 0x0FFFFFF5;

// Joins both 16-bit halves with no regard to the FAT kind; callers that know the layout use
// FolderCluster instead.
uint32_t RawCluster(const uint8_t* e) {
    return (uint32_t(ClusterHigh(e)) << 16) | ClusterLow(e);
}

}  // namespace

// ---- Opening -----------------------------------------------------------------------------

CProfessionalFatRecovery::CProfessionalFatRecovery() : d_(std::make_unique<Impl>()) {
    // A store exists from construction, so queries work before OpenDeepLog, which replaces it.
    d_->store = std::make_unique<ScanStore>();
}

CProfessionalFatRecovery::~CProfessionalFatRecovery() {
    d_->store.reset();  // flushes and closes the scan log
    CloseDevice(d_->device);
}

int32_t CProfessionalFatRecovery::OpenImage(const std::filesystem::path& image, uint16_t sourceId) {
    Impl& d = *d_;
    // A second open while a device is open returns success and keeps the first device and region.
    if (d.opened) return kErrorSuccess;
    if (int32_t err = OpenImageFile(d.device, image)) {
        // A failed open closes the device, so that no handle is left half-open.
        CloseDevice(d.device);
        return err;
    }
    d.opened = true;
    d.sourceId = sourceId;
    d.bytesPerSector = 512;  // an image counts 512-byte sectors
    d.regionStart = 0;
    // The whole image is the region.
    d.regionSectors = d.device.sectorCount;
    d.ClearScanState();
    return kErrorSuccess;
}

int32_t CProfessionalFatRecovery::OpenDisk(uint32_t diskNumber, uint64_t startSector,
                                           uint64_t sectorCount, uint16_t sourceId) {
    Impl& d = *d_;
    if (d.opened) return kErrorSuccess;
    uint32_t sectorSize = 0;
    d.bytesPerSector = 512;
    // The disk's reported sector size is used only when the query succeeds and gives a nonzero
    // size; otherwise 512 stays.
    if (DiskSectorSize(diskNumber, &sectorSize) == kErrorSuccess && sectorSize != 0)
        d.bytesPerSector = sectorSize;
    if (int32_t err = OpenPhysicalDisk(d.device, diskNumber)) {
        CloseDevice(d.device);
        return err;
    }
    d.opened = true;
    d.sourceId = sourceId;
    d.regionStart = startSector;
    // The given count, bounded by the device (not a cylinder product, which may fall short of
    // the disk or pass its end).
    const uint64_t deviceSectors = d.device.sectorCount;
    // For example, 1,000,000 device sectors, a start of 2048 and a requested count of 2,000,000
    // give 997,952. A start at or past the device's end gives 0.
    d.regionSectors =
        deviceSectors > startSector ? std::min(sectorCount, deviceSectors - startSector) : 0;
    d.ClearScanState();
    return kErrorSuccess;
}

// Resets everything one sweep builds up. The dropped counts and writtenDepth are kept here;
// OpenDeepLog clears them. evidenceFolder is set to no layout and UINT32_MAX, so the first block
// parsed with a real parent clears the evidence.
void CProfessionalFatRecovery::Impl::ClearScanState() {
    geometries.clear();
    sawHighHalf = false;
    samples.clear();
    folders.clear();
    writeList.clear();
    waiting.clear();
    waitingFiles = 0;
    tails.clear();
    tailIndex.clear();
    parked.clear();
    parkedIndex.clear();
    parkedBytes = 0;
    spillLength = 0;
    spillFailures = 0;
    parsed.clear();
    relations.clear();
    continuation = Continuation{};
    evidence.Clear();
    evidenceFolder = {kNoGeometry, UINT32_MAX};
}

int32_t CProfessionalFatRecovery::Impl::ReadRegion(uint64_t sector, uint32_t count, uint8_t* buffer,
                                                   uint32_t* got) {
    *got = 0;
    // A zero count succeeds with nothing read, before any range check.
    if (count == 0) return kErrorSuccess;
    // Nothing past the region: the next partition is another volume.
    if (sector < regionStart || sector >= RegionEnd() || RegionEnd() - sector < count)
        return kErrorReadFault;
    int32_t err = ReadSectors(device, buffer, sector, int32_t(count), bytesPerSector, got);
    // A success that read no sectors is reported as a read fault, so callers never take an empty
    // buffer as data.
    if (err == kErrorSuccess && *got == 0) return kErrorReadFault;
    return err;
}

// The context keeps the address of g, so it is usable only while g lives.
FatProbeContext CProfessionalFatRecovery::Impl::ProbeContext(const FatGeometry& g) {
    return FatProbeContext{&g, RegionEnd(), bytesPerSector,
                           [this](uint64_t s, uint32_t n, uint8_t* b, uint32_t* got) {
                               return ReadRegion(s, n, b, got);
                           },
                           &device};
}

int32_t CProfessionalFatRecovery::OpenDeepLog(const char* logName) {
    Impl& d = *d_;
    d.ClearScanState();
    d.samplesDropped = 0;  // the counts outlive the end, for the report
    d.droppedFiles = 0;
    d.writtenDepth.clear();
    // The old store's records stay in its log; only the new store is used from here on.
    d.store = std::make_unique<ScanStore>();  // the previous store is flushed and closed
    // The new store gets the callback that was set on the engine.
    d.store->SetStoreCallback(d.storeCallback, d.storeContext);
    if (logName != nullptr && logName[0] != 0) {
        // A recorded scan goes on: ids follow the records already on file.
        d.logName = logName;
        return d.store->OpenStoreToContinue(d.logName);
    }
    // A new log is named from the region start.
    d.logName = MakeScanLogName(kProFatLogPrefix, d.regionStart);
    return d.store->OpenStore(d.logName);
}

int32_t CProfessionalFatRecovery::PrepareDeepScan() {
    Impl& d = *d_;
    if (!d.opened) return kErrorInvalidHandle;
    // At least one sector is read; 8192-byte sectors would otherwise give 4096 / 8192 = 0.
    const uint32_t sectors = std::max<uint32_t>(1, kBootReadBytes / d.bytesPerSector);
    std::vector<uint8_t> boot(size_t(sectors) * d.bytesPerSector);
    uint32_t got = 0;
    int32_t err =
        ReadSectors(d.device, boot.data(), d.regionStart, int32_t(sectors), d.bytesPerSector, &got);
    // A short read counts as a read fault.
    if (err == kErrorSuccess && got < sectors) err = kErrorReadFault;
    if (err != kErrorSuccess) return err;
    FatGeometry g;
    // A region without a readable boot sector is not an error. Layouts then come only from pairs
    // of subfolder starts.
    if (!ParseFatGeometry(boot.data(), boot.size(), d.regionStart, &g)) return kErrorSuccess;
    // The sweep counts the device's sectors: a volume of larger sectors is restated in them.
    if (g.bytesPerSector != d.bytesPerSector) {
        // A sector size that is not a whole multiple of the device's cannot be restated, so the
        // boot layout is dropped.
        if (g.bytesPerSector % d.bytesPerSector != 0) return kErrorSuccess;
        const uint32_t ratio = g.bytesPerSector / d.bytesPerSector;
        // Every sector count is scaled by the same ratio. For example, 4096-byte volume sectors on
        // a 512-byte device give a ratio of 8, so 1 sector per cluster becomes 8.
        g.sectorsPerCluster *= ratio;
        g.reservedSectors *= ratio;
        g.fatSectors *= ratio;
        g.rootDirSectors *= ratio;
        g.totalSectors *= ratio;
        g.dataStart *= ratio;
        g.bytesPerSector = d.bytesPerSector;
    }
    d.AddGeometry(g, true);
    return kErrorSuccess;
}

// ---- Geometry ----------------------------------------------------------------------------

int32_t CProfessionalFatRecovery::Impl::AddGeometry(const FatGeometry& g, bool fromBoot) {
    // Returns the new layout's index, or kNoGeometry once kMaxGeometries layouts are held.
    if (geometries.size() >= kMaxGeometries) return kNoGeometry;
    geometries.push_back({g, fromBoot});
    return int32_t(geometries.size() - 1);
}

int32_t CProfessionalFatRecovery::Impl::GeometryPlacing(uint32_t cluster, uint64_t sector) const {
    for (size_t i = 0; i < geometries.size(); ++i) {
        const FatGeometry& g = geometries[i].g;
        // The first layout, in the order added, that holds the cluster as a data cluster at
        // exactly this sector wins.
        if (g.IsDataCluster(cluster) && g.ClusterToSector(cluster) == sector) return int32_t(i);
    }
    return kNoGeometry;
}

FatGeometry CProfessionalFatRecovery::Impl::InferredLayout(uint32_t sectorsPerCluster,
                                                           uint64_t origin) const {
    // The data start is stored relative to the region start, and the cluster size in bytes.
    FatGeometry g =
        GeometryFromFields(regionStart, origin - regionStart, sectorsPerCluster * bytesPerSector,
                           bytesPerSector, regionSectors);
    // A layout is FAT32 only once some subfolder start had a nonzero high half. Inferred layouts
    // never know the root cluster.
    g.kind = sawHighHalf ? FatKind::kFat32 : FatKind::kFat16;
    g.rootCluster = 0;
    return g;
}

int32_t CProfessionalFatRecovery::Impl::InferGeometry(const Sample& a, const Sample& b) {
    // Two samples of the same cluster give no step between clusters.
    if (a.cluster == b.cluster) return kNoGeometry;
    const Sample& hi = a.cluster > b.cluster ? a : b;
    const Sample& lo = a.cluster > b.cluster ? b : a;
    const int64_t ds = int64_t(hi.sector) - int64_t(lo.sector);
    const int64_t dc = int64_t(hi.cluster) - int64_t(lo.cluster);
    // The sector must grow with the cluster and the gap must divide evenly. For example, cluster
    // 10 at sector 5000 and cluster 14 at sector 5032 give 32 / 4 = 8 sectors per cluster.
    if (ds <= 0 || ds % dc != 0) return kNoGeometry;
    const int64_t k = ds / dc;
    // Only powers of two up to 128 sectors per cluster are accepted.
    if (k > 128 || !std::has_single_bit(uint64_t(k))) return kNoGeometry;
    // The origin is where cluster 2 would start; in the example, 5000 - 8 * (10 - 2) = 4936.
    const int64_t origin = int64_t(lo.sector) - k * (int64_t(lo.cluster) - 2);
    // A layout whose data area would start outside the region is refused.
    if (origin < int64_t(regionStart) || uint64_t(origin) >= RegionEnd()) return kNoGeometry;
    for (const Geometry& known : geometries) {
        // A layout with the same step and origin as one already held adds nothing, so it is
        // refused.
        if (known.g.sectorsPerCluster == uint32_t(k) &&
            known.g.regionStart + known.g.dataStart == uint64_t(origin))
            return kNoGeometry;
    }
    return AddGeometry(InferredLayout(uint32_t(k), uint64_t(origin)), false);
}

int32_t CProfessionalFatRecovery::Impl::GeometryBelow(uint64_t sector, bool skipBoot) const {
    int32_t best = kNoGeometry;
    uint64_t bestOrigin = 0;
    // Boot layouts are skipped only when some other layout exists, so a lone boot layout is still
    // returned.
    const bool skip = skipBoot && geometries.size() > 1;
    for (size_t i = 0; i < geometries.size(); ++i) {
        if (skip && geometries[i].fromBoot) continue;
        const uint64_t origin = geometries[i].g.regionStart + geometries[i].g.dataStart;
        // The nearest data-area origin at or below the sector wins; on a tie the earlier layout is
        // kept.
        if (origin <= sector && (best == kNoGeometry || origin > bestOrigin)) {
            best = int32_t(i);
            bestOrigin = origin;
        }
    }
    return best;
}

bool CProfessionalFatRecovery::Impl::IsRootOf(int32_t geometry, uint32_t cluster) const {
    if (cluster == 0) return true;  // ".." names the root as cluster 0 on every FAT
    if (geometry < 0) return false;
    const Geometry& g = geometries[size_t(geometry)];
    // Only a FAT32 layout taken from a boot sector knows its root cluster; inferred layouts have
    // rootCluster 0.
    return g.fromBoot && g.g.IsFat32() && cluster == g.g.rootCluster;
}

uint32_t CProfessionalFatRecovery::Impl::NormalizeParent(int32_t geometry, uint32_t cluster) const {
    // Every way of naming the root becomes kDeepRoot, so root children share one parent.
    return IsRootOf(geometry, cluster) ? kDeepRoot : cluster;
}

bool CProfessionalFatRecovery::Impl::ReadsAsSubfolder(int32_t geometry, uint32_t cluster,
                                                      uint32_t* dotdot) {
    if (geometry < 0) return false;
    const FatGeometry& g = geometries[size_t(geometry)].g;
    // The cluster must lie inside the layout before its first sector is read.
    if (!g.IsDataCluster(cluster)) return false;
    std::vector<uint8_t> sector(bytesPerSector);
    uint32_t got = 0;
    if (ReadRegion(g.ClusterToSector(cluster), 1, sector.data(), &got) != kErrorSuccess)
        return false;
    // The cluster counts as a subfolder only when its first sector begins with the "." and ".."
    // entries.
    if (!StartsWithDotEntries(sector.data())) return false;
    const uint8_t* up = sector.data() + kDirEntrySize;
    *dotdot = (g.IsFat32() ? uint32_t(ClusterHigh(up)) << 16 : 0) | ClusterLow(up);
    return true;
}

uint32_t CProfessionalFatRecovery::Impl::FolderCluster(int32_t geometry, const uint8_t* e) {
    if (geometry < 0) return RawCluster(e);  // no layout: the entry as it stands
    const FatGeometry& g = geometries[size_t(geometry)].g;
    // FAT12 and FAT16 entries use only the low half.
    if (!g.IsFat32()) return ClusterLow(e);
    uint32_t high = ClusterHigh(e);
    // On FAT32, a deleted entry whose high half reads 0 gets a guessed high half from
    // ProbeFolderClusterHigh. guessed stays 0 if the probe sets nothing.
    if (IsDeleted(e) && high == 0) {
        uint16_t guessed = 0;
        ProbeFolderClusterHigh(ProbeContext(g), ClusterLow(e), &guessed);
        high = guessed;
    }
    return (high << 16) | ClusterLow(e);
}

// ---- Subfolder starts and directory sectors --------------------------------------------

int32_t CProfessionalFatRecovery::OnSubfolderStart(const uint8_t* sector, uint64_t absoluteSector) {
    Impl& d = *d_;
    // A sector already parsed, for example as part of a joined run, is ignored when it arrives
    // again.
    if (sector == nullptr || d.parsed.count(absoluteSector)) return kErrorSuccess;
    // A sector that does not look like a subfolder's first sector goes down the plain
    // directory-sector path.
    if (!IsFatSubfolderStart(sector)) {
        return OnDirectorySector(sector, d.bytesPerSector, absoluteSector);
    }
    // The first nonzero high half turns every inferred layout into FAT32, while boot layouts keep
    // their kind. The flag stays set until ClearScanState.
    if (ClusterHigh(sector) != 0 && !d.sawHighHalf) {
        d.sawHighHalf = true;
        for (Impl::Geometry& g : d.geometries) {
            if (!g.fromBoot) g.g.kind = FatKind::kFat32;
        }
    }
    const uint32_t c = RawCluster(sector);
    int32_t gi = d.GeometryPlacing(c, absoluteSector);
    int32_t added = kNoGeometry;
    // When no known layout places this cluster at this sector, the new sample is paired with each
    // older sample until one pair yields a new layout.
    if (gi == kNoGeometry) {
        const Impl::Sample here{c, absoluteSector};
        for (const Impl::Sample& other : d.samples) {
            added = d.InferGeometry(here, other);
            if (added != kNoGeometry) break;
        }
        // The sample is kept even when it yielded a layout. Beyond kMaxSamples the oldest is
        // dropped and counted for the report.
        d.samples.push_back(here);
        if (d.samples.size() > kMaxSamples) {
            d.samples.pop_front();
            ++d.samplesDropped;
        }
        // Placement is looked up again, since the layout just added may now place the cluster.
        gi = d.GeometryPlacing(c, absoluteSector);
    }
    // Files that were waiting for a layout are tried against the new one.
    if (added != kNoGeometry) d.PlaceWaiting(added);
    Impl::BlockPlan plan;
    plan.geometry = gi;
    d.ParseBlock(sector, d.bytesPerSector, absoluteSector, plan);
    d.SpillIfOver();
    return kErrorSuccess;
}

int32_t CProfessionalFatRecovery::OnDirectorySector(const uint8_t* bytes, uint32_t length,
                                                    uint64_t absoluteSector) {
    Impl& d = *d_;
    // A null block, one shorter than one entry, or one already parsed is ignored.
    if (bytes == nullptr || length < kDirEntrySize || d.parsed.count(absoluteSector))
        return kErrorSuccess;
    // The block is cut to one sector.
    length = std::min(length, d.bytesPerSector);
    Impl::Tail tail;
    // A waiting long-name tail that this sector continues comes first and also gives the block its
    // folder.
    if (d.TakeTailFor(bytes, absoluteSector, &tail)) {
        Impl::BlockPlan plan;
        plan.tail = &tail;
        d.ParseBlock(bytes, length, absoluteSector, plan);
        d.SpillIfOver();
        return kErrorSuccess;
    }
    const Impl::Continuation& c = d.continuation;
    // A sector directly after the last parsed block that did not reach the end of its folder takes
    // over that block's folder.
    if (c.valid && absoluteSector == c.lastSector + 1) {
        Impl::BlockPlan plan;
        plan.geometry = c.geometry;
        plan.parent = c.parent;
        plan.parentKnown = true;
        plan.folderStart = c.folderStart;
        d.ParseBlock(bytes, length, absoluteSector, plan);
        d.SpillIfOver();
        return kErrorSuccess;
    }
    // Otherwise the sector is parked until some tail turns out to continue into it.
    d.Park(bytes, length, absoluteSector);
    d.SpillIfOver();
    return kErrorSuccess;
}

// ---- Parsing -----------------------------------------------------------------------------

void CProfessionalFatRecovery::Impl::ParseBlock(const uint8_t* b, uint32_t length, uint64_t sector,
                                                BlockPlan plan) {
    const uint32_t bps = bytesPerSector;
    const uint32_t count = length / kDirEntrySize;
    if (count == 0) return;
    // Rounds up to whole sectors; for example, 1024 bytes with 512-byte sectors span 2 sectors.
    const uint32_t blockSectors = (length + bps - 1) / bps;
    // The sectors are marked before parsing, so the recursive parse of a parked sector cannot come
    // back to this block.
    for (uint32_t i = 0; i < blockSectors; ++i) parsed.insert(sector + i);

    // The folder the block belongs to.
    int32_t gi = plan.geometry;
    uint32_t parent = kDeepRoot;
    uint64_t folderStart = plan.folderStart;
    bool found = false;
    const uint8_t* second = count > 1 ? b + kDirEntrySize : nullptr;
    if (plan.tail != nullptr) {
        gi = plan.tail->geometry;
        parent = plan.tail->parent;
        folderStart = plan.tail->folderStart;
        found = true;
    } else if (Attributes(b) == kAttrVolumeLabel && IsPlausibleDirEntry(b, second)) {
        parent = kDeepRoot;
        found = true;
    } else if (second != nullptr && StartsWithDotEntries(b) && IsFolderEntry(b)) {
        parent = FolderCluster(gi, b);
        folderStart = sector;
        found = true;
    } else if (plan.parentKnown) {
        parent = plan.parent;
        found = true;
    } else if (gi != kNoGeometry) {
        // A subfolder listed in the block names the block's folder in its "..".
        for (uint32_t i = 0; i < count && !found; ++i) {
            const uint8_t* e = b + size_t(i) * kDirEntrySize;
            if (e[0] == 0) break;
            const uint8_t* next = i + 1 < count ? e + kDirEntrySize : nullptr;
            if (!IsPlausibleDirEntry(e, next) || Attributes(e) == kAttrLongName ||
                !IsFolderEntry(e) || e[0] == '.')
                continue;
            uint32_t up = 0;
            const uint32_t c = FolderCluster(gi, e);
            if (ReadsAsSubfolder(gi, c, &up)) {
                parent = NormalizeParent(gi, up);
                found = true;
            }
        }
    }
    // When nothing above identified the folder, a plan can supply a containing cluster.
    if (!found && plan.useContaining) parent = NormalizeParent(gi, plan.containingCluster);

    // The entries, with their long names.
    struct Met {
        const uint8_t* e;
        std::string longName;
        uint64_t sector;
    };
    std::vector<Met> met;
    met.reserve(count);
    LongNameCollector longName;
    // The collector starts from the tail's parts, so a name split across sectors is joined.
    if (plan.tail != nullptr) longName = plan.tail->longName;
    bool ended = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = b + size_t(i) * kDirEntrySize;
        // A first byte of 0 ends the folder: no later entry is read, and neither a continuation
        // nor a tail is kept.
        if (e[0] == 0) {
            ended = true;  // the end of the folder
            break;
        }
        const uint8_t* next = i + 1 < count ? e + kDirEntrySize : nullptr;
        if (!IsPlausibleDirEntry(e, next)) {
            // An implausible entry breaks any long-name run in progress.
            longName.Reset();
            continue;
        }
        const uint8_t attr = Attributes(e);
        if (attr == kAttrLongName) {
            if (!longName.Add(e)) longName.Reset();  // more than 19 parts: no name
            continue;
        }
        // Only entries with the folder or archive attribute are kept. Any short entry ends the
        // current long name, whether kept or not.
        if (attr & (kAttrFolder | kAttrArchive)) {
            // The entry's own sector; for example, with 512-byte sectors entry 20 lies 20 * 32 /
            // 512 = 1 sector past the block start.
            met.push_back({e, longName.Name(), sector + uint64_t(i) * kDirEntrySize / bps});
        }
        longName.Reset();
    }

    // First characters of deleted 8.3 names from the folder's other entries so far.
    const FolderId folderId{gi, parent};
    // The evidence is gathered per folder across consecutive blocks and cleared when the layout or
    // parent changes.
    if (evidenceFolder != folderId) {
        evidence.Clear();
        evidenceFolder = folderId;
    }
    // All entries of the block are added before any name is decoded, so a restored name can use
    // entries that come after it.
    for (const Met& m : met) evidence.AddEntry(m.e, m.longName);

    for (const Met& m : met) {
        const uint8_t* e = m.e;
        const bool folder = IsFolderEntry(e);
        // A "." entry names the folder for the rest of the block and marks where it starts.
        if (folder && IsDotEntry(e)) {
            parent = FolderCluster(gi, e);
            folderStart = m.sector;
            continue;
        }
        if (folder && IsDotDotEntry(e)) continue;
        // A long name is preferred; otherwise the short name is decoded, with any deleted first
        // character restored from the evidence.
        std::string name =
            m.longName.empty() ? DecodeShortNameRestored(e, folder, evidence) : m.longName;
        if (folder) {
            RecordFolder(gi, parent, e, name, m.sector);
            continue;
        }
        FoundFile f;
        ScanEntry& r = f.entry;
        r = ScanEntry{};
        const EntryTimes times = DecodeEntryTimes(e);
        r.created = times.created;
        r.accessed = times.accessed;
        r.modified = times.modified;
        r.size = EntrySize(e);
        r.entrySector = m.sector;
        CopyToField(r.name, sizeof(r.name), FitToNameField(name, sizeof(r.name)));
        f.low = ClusterLow(e);
        f.high = ClusterHigh(e);
        f.deletedEntry = IsDeleted(e);
        // Without a layout, a file waits under its parent and folder start until PlaceWaiting
        // finds a layout that puts that folder at that sector.
        if (gi != kNoGeometry) {
            RecordFile(gi, parent, f);
        } else {
            waiting[{parent, folderStart}].files.push_back(f);
            ++waitingFiles;
        }
    }

    const uint64_t last = sector + blockSectors - 1;
    // The continuation holds only when the block did not hit the end of the folder.
    continuation = Continuation{!ended, gi, parent, folderStart, last};

    // A tail is kept only when the block ran out while long-name parts were still waiting for
    // their short entry.
    if (ended || !longName.Pending()) return;
    Tail tail;
    tail.longName = longName;
    tail.geometry = gi;
    tail.parent = parent;
    tail.folderStart = folderStart;
    tail.sector = last;
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    // A parked sector that continues the run is parsed at once with this tail.
    if (TakeParkedFor(tail, &at, &bytes)) {
        // The sweep goes on after this block, not after the parked one.
        const Continuation here = continuation;
        BlockPlan next;
        next.tail = &tail;
        ParseBlock(bytes.data(), uint32_t(bytes.size()), at, next);
        continuation = here;
    } else {
        // Otherwise the tail waits in tails, keyed by its last sector, for a sector that continues
        // it.
        KeepTail(std::move(tail));
    }
}

void CProfessionalFatRecovery::Impl::RecordFolder(int32_t gi, uint32_t parent, const uint8_t* e,
                                                  const std::string& name, uint64_t sector) {
    const uint32_t cluster = FolderCluster(gi, e);
    // Cluster 0, or a folder that names itself as its own parent, gives no folder record.
    if (cluster == 0 || cluster == parent) return;
    // With a layout, the cluster must be a data cluster of that layout; without one, only the
    // FAT32 ceiling applies.
    if (gi != kNoGeometry && !geometries[size_t(gi)].g.IsDataCluster(cluster)) return;
    if (gi == kNoGeometry && cluster > kMaxFat32Cluster) return;
    ScanEntry r{};
    r.sourceId = sourceId;
    r.origin = kOriginDeepFat;
    r.isFolder = 1;
    r.deleted = IsDeleted(e) ? 1 : 0;
    r.id = parent;  // the parent cluster until the record is written
    r.firstCluster = cluster;
    const EntryTimes times = DecodeEntryTimes(e);
    r.created = times.created;
    r.accessed = times.accessed;
    r.modified = times.modified;
    r.entrySector = sector;
    if (gi != kNoGeometry) {
        const FatGeometry& g = geometries[size_t(gi)].g;
        r.clusterSize = g.BytesPerCluster();
        r.dataStart = g.dataStart;
        r.regionStart = g.regionStart;
    }
    CopyToField(r.name, sizeof(r.name), FitToNameField(name, sizeof(r.name)));
    // A later entry for the same layout and cluster replaces the earlier record.
    folders[{gi, cluster}] = FolderRecord{r};
}

void CProfessionalFatRecovery::Impl::RecordFile(int32_t gi, uint32_t parent, const FoundFile& f) {
    const FatGeometry& g = geometries[size_t(gi)].g;
    ScanEntry r = f.entry;
    r.sourceId = sourceId;
    r.origin = kOriginDeepFat;
    r.isFolder = 0;
    // Files are stored with deleted set to 0 whatever their entry says; deletedEntry only decides
    // whether the high half is probed.
    r.deleted = 0;
    r.clusterSize = g.BytesPerCluster();
    r.dataStart = g.dataStart;
    r.regionStart = g.regionStart;
    // On FAT12 and FAT16 the high half is dropped.
    uint32_t high = g.IsFat32() ? f.high : 0;
    // A deleted FAT32 entry whose high half reads 0 gets a high half guessed by
    // ProbeFileClusterHigh from its name and low half.
    if (g.IsFat32() && f.deletedEntry && high == 0) {
        uint16_t guessed = 0;
        ProbeFileClusterHigh(ProbeContext(g), r.name, f.low, &guessed);
        high = guessed;
    }
    r.firstCluster = (high << 16) | f.low;
    // A folder cluster outside this layout names no folder that could be written: top level.
    if (!g.IsDataCluster(parent)) parent = kDeepRoot;
    // The result of ProbeContent at the first cluster is kept in contentOk.
    r.contentOk = uint32_t(ProbeContent(ProbeContext(g), r.name, r.firstCluster));
    ScanEntry* slot = store->AppendEntry();
    *slot = r;
    // The id is the store's record count taken right after the append.
    slot->id = store->RecordCount();
    // Each file's layout, parent, id and first cluster are noted in relations.
    relations.push_back({gi, parent, slot->id, r.firstCluster});
    if (parent != kDeepRoot)
        writeList.emplace(std::make_pair(parent, gi), g.ClusterToSector(parent));
}

void CProfessionalFatRecovery::Impl::PlaceWaiting(int32_t gi) {
    const FatGeometry& g = geometries[size_t(gi)].g;
    for (auto it = waiting.begin(); it != waiting.end();) {
        const uint32_t parent = it->first.first;
        const uint64_t folderStart = it->first.second;
        // A folder start of UINT64_MAX never matches. Otherwise the parent's first sector under
        // this layout must equal the recorded start; for example, origin 4936 with 8 sectors per
        // cluster puts cluster 12 at 4936 + 10 * 8 = 5016.
        if (folderStart == UINT64_MAX || !g.IsDataCluster(parent) ||
            g.ClusterToSector(parent) != folderStart) {
            ++it;
            continue;
        }
        for (const FoundFile& f : it->second.files) RecordFile(gi, parent, f);
        waitingFiles -= it->second.files.size();
        // erase returns the next entry, so the loop goes on without skipping any.
        it = waiting.erase(it);
    }
}

// ---- Long-name runs across sectors -------------------------------------------------------

bool CProfessionalFatRecovery::Impl::TailContinuesIn(const Tail& tail, const uint8_t* b,
                                                     uint64_t sector) const {
    const uint8_t* e = b;
    const uint8_t last = tail.longName.LastOrdinalByte();
    const bool tailDeleted = last == kDeletedMark;
    auto inReach = [&] {
        // The next sector is always in reach.
        if (sector == tail.sector + 1) return true;
        if (tail.geometry < 0) return false;
        // The first sector of the cluster after the tail's.
        const FatGeometry& g = geometries[size_t(tail.geometry)].g;
        const uint64_t origin = g.regionStart + g.dataStart;
        if (sector < origin || tail.sector < origin) return false;
        const uint64_t spc = g.sectorsPerCluster;
        // For example, with origin 1000 and 8 sectors per cluster, tail sector 1015 lies in
        // cluster index 1. Sector 1016 starts cluster index 2, so it is in reach.
        return (sector - origin) % spc == 0 &&
               (tail.sector - origin) / spc + 1 == (sector - origin) / spc;
    };
    if (Attributes(e) == kAttrLongName) {
        // Byte 13 of a long-name part is the checksum of its short name, and it must match the
        // tail's.
        if (e[13] != tail.longName.Checksum()) return false;
        // A deleted part has no usable order, so it continues only a deleted tail and must be in
        // reach.
        if (e[0] == kDeletedMark) return tailDeleted && inReach();
        if (tailDeleted || (e[0] & 0x40) != 0) return false;
        // A live part flagged 0x40 starts a run, so it cannot continue one. Otherwise its order
        // must be one below the tail's last; for example, a tail ending at part 3 needs part 2.
        return (e[0] & 0x1F) + 1 == (last & 0x1F);
    }
    if (e[0] == kDeletedMark) return tailDeleted && inReach();
    // A short entry closes the run only when the tail has reached part 1 and the short name's
    // checksum matches.
    return !tailDeleted && (last & 0x1F) == 1 && ShortNameChecksum(e) == tail.longName.Checksum();
}

bool CProfessionalFatRecovery::Impl::ContinuationKey(const uint8_t* b, uint8_t* key) {
    if (Attributes(b) == kAttrLongName) {
        *key = b[13];
        return true;
    }
    if (b[0] == kDeletedMark || b[0] == 0) return false;  // found by its place, not a key
    *key = ShortNameChecksum(b);
    return true;
}

bool CProfessionalFatRecovery::Impl::TakeTailFor(const uint8_t* b, uint64_t sector, Tail* out) {
    if (tails.empty()) return false;
    // Moves the tail out and removes both its map entry and its checksum index entry.
    auto take = [&](uint64_t key) {
        auto it = tails.find(key);
        *out = std::move(it->second);
        const uint8_t checksum = out->longName.Checksum();
        auto [lo, hi] = tailIndex.equal_range(checksum);
        for (auto j = lo; j != hi; ++j) {
            if (j->second == key) {
                tailIndex.erase(j);
                break;
            }
        }
        tails.erase(it);
        return true;
    };
    const bool deletedFirst = b[0] == kDeletedMark;
    // Live entries, and any long-name part, are looked up through the checksum index.
    if (!deletedFirst || Attributes(b) == kAttrLongName) {
        uint8_t key = 0;
        if (Attributes(b) == kAttrLongName) {
            key = b[13];
        } else {
            key = ShortNameChecksum(b);
        }
        auto [lo, hi] = tailIndex.equal_range(key);
        for (auto j = lo; j != hi; ++j) {
            auto it = tails.find(j->second);
            if (it != tails.end() && TailContinuesIn(it->second, b, sector)) return take(j->second);
        }
    }
    if (deletedFirst) {
        // A deleted run goes on only in the next sector or the next cluster's first.
        const uint64_t from = sector > 256 ? sector - 256 : 0;
        for (auto it = tails.lower_bound(from); it != tails.end() && it->first < sector; ++it) {
            if (TailContinuesIn(it->second, b, sector)) return take(it->first);
        }
    }
    return false;
}

void CProfessionalFatRecovery::Impl::KeepTail(Tail tail) {
    const uint64_t key = tail.sector;
    // A tail already kept at the same sector is replaced, and its index entry is removed first so
    // that the index holds no stale pair.
    auto old = tails.find(key);
    if (old != tails.end()) {
        auto [lo, hi] = tailIndex.equal_range(old->second.longName.Checksum());
        for (auto j = lo; j != hi; ++j) {
            if (j->second == key) {
                tailIndex.erase(j);
                break;
            }
        }
    }
    tailIndex.emplace(tail.longName.Checksum(), key);
    tails[key] = std::move(tail);
}

void CProfessionalFatRecovery::Impl::Park(const uint8_t* b, uint32_t length, uint64_t sector) {
    auto [it, fresh] = parked.try_emplace(sector, b, b + length);
    // The first copy of a sector wins, and later copies are ignored.
    if (!fresh) return;
    parkedBytes += length;
    uint8_t key = 0;
    // Sectors with no key are found only by place.
    if (ContinuationKey(b, &key)) parkedIndex.emplace(key, sector);
}

void CProfessionalFatRecovery::Impl::Unpark(uint64_t sector) {
    auto it = parked.find(sector);
    if (it == parked.end()) return;
    uint8_t key = 0;
    if (ContinuationKey(it->second.data(), &key)) {
        auto [lo, hi] = parkedIndex.equal_range(key);
        for (auto j = lo; j != hi; ++j) {
            if (j->second == sector) {
                parkedIndex.erase(j);
                break;
            }
        }
    }
    // The byte count drops by the bytes this sector held.
    parkedBytes -= it->second.size();
    parked.erase(it);
}

bool CProfessionalFatRecovery::Impl::TakeParkedFor(const Tail& tail, uint64_t* sector,
                                                   std::vector<uint8_t>* bytes) {
    if (parked.empty()) return false;
    auto take = [&](uint64_t at) {
        *bytes = parked.find(at)->second;
        *sector = at;
        Unpark(at);
        return true;
    };
    // Parked sectors indexed under the tail's checksum are tried first.
    auto [lo, hi] = parkedIndex.equal_range(tail.longName.Checksum());
    for (auto j = lo; j != hi; ++j) {
        auto it = parked.find(j->second);
        if (it != parked.end() && TailContinuesIn(tail, it->second.data(), it->first))
            return take(it->first);
    }
    if (tail.longName.LastOrdinalByte() == kDeletedMark) {
        // Deleted continuations are found by their place.
        auto next = parked.upper_bound(tail.sector);
        for (int tries = 0; next != parked.end() && tries < 256; ++next, ++tries) {
            if (next->second[0] == kDeletedMark &&
                TailContinuesIn(tail, next->second.data(), next->first))
                return take(next->first);
        }
    }
    return false;
}

}  // namespace keldrin
