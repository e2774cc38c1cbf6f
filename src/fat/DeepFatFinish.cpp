// The end of a deep FAT scan: the parked sectors' last chance, the waiting files placed, and
// the folders above every recorded file written, those whose own entry was never found as
// "LostFolder<first cluster>"; and the spill file that keeps held work out of memory.
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_set>

#include "fat/DeepFatImpl.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin {

int32_t CProfessionalFatRecovery::FinishDeepScan() {
    Impl& d = *d_;
    // Parked sectors, in disk order (those spilled first: the sweep met them first), then the
    // files still waiting, before the folders are written so that their folders are among them.
    d.continuation.valid = false;
    d.ReadSpillBack();
    while (!d.parked.empty()) {
        const uint64_t s = d.parked.begin()->first;
        const std::vector<uint8_t> bytes = d.parked.begin()->second;
        d.Unpark(s);
        d.LastChance(s, bytes);
    }
    d.tails.clear();
    d.tailIndex.clear();
    d.WriteWaitingAtEnd();
    d.WriteFolders();
    const int32_t err = d.store->FlushStore();

    std::error_code ec;
    if (d.spillLength > 0) std::filesystem::remove(d.SpillPath(), ec);
    d.ClearScanState();
    return err > 0 ? err : kErrorSuccess;
}

void CProfessionalFatRecovery::SetHeldBytesLimit(uint64_t bytes) {
    d_->heldLimit = bytes;
}

// A parked sector's last chance: a run that goes on in it, the folder parsed just before it, the
// fixed root of a FAT12/16 boot layout, else the layout below it (the folder it lies in, unless
// a subfolder listed in it names its folder).
void CProfessionalFatRecovery::Impl::LastChance(uint64_t s, const std::vector<uint8_t>& bytes) {
    if (parsed.count(s) || bytes.size() < kDirEntrySize) return;
    const uint32_t length = uint32_t(bytes.size());
    Tail tail;
    BlockPlan plan;
    if (TakeTailFor(bytes.data(), s, &tail)) {
        plan.tail = &tail;
        ParseBlock(bytes.data(), length, s, plan);
        return;
    }
    if (continuation.valid && s == continuation.lastSector + 1) {
        plan.geometry = continuation.geometry;
        plan.parent = continuation.parent;
        plan.parentKnown = true;
        plan.folderStart = continuation.folderStart;
        ParseBlock(bytes.data(), length, s, plan);
        return;
    }
    for (size_t i = 0; i < geometries.size() && !plan.parentKnown; ++i) {
        const Geometry& g = geometries[i];
        if (g.fromBoot && !g.g.IsFat32() && s >= g.g.RootDirSector() &&
            s < g.g.regionStart + g.g.dataStart) {
            plan.geometry = int32_t(i);
            plan.parent = kDeepRoot;
            plan.parentKnown = true;
        }
    }
    if (!plan.parentKnown) {
        plan.geometry = GeometryBelow(s, false);
        if (plan.geometry != kNoGeometry) {
            const FatGeometry& g = geometries[size_t(plan.geometry)].g;
            const uint64_t cluster = (s - g.regionStart - g.dataStart) / g.sectorsPerCluster + 2;
            if (g.IsDataCluster(cluster)) {
                plan.useContaining = true;
                plan.containingCluster = uint32_t(cluster);
                plan.folderStart = g.ClusterToSector(uint32_t(cluster));
            }
        }
    }
    ParseBlock(bytes.data(), length, s, plan);
}

// A file that waited to the end: the layout that places its folder's first sector where it was
// found, else the one whose data area begins closest below it (not the boot layout when there
// are others). With no layout at all it cannot be read and is counted as dropped.
void CProfessionalFatRecovery::Impl::PlaceAtEnd(uint32_t parent, uint64_t folderStart,
                                                const FoundFile& f) {
    int32_t gi = kNoGeometry;
    if (folderStart != UINT64_MAX) gi = GeometryPlacing(parent, folderStart);
    if (gi == kNoGeometry) gi = GeometryBelow(f.entry.entrySector, true);
    if (gi == kNoGeometry) {
        ++droppedFiles;
        return;
    }
    RecordFile(gi, NormalizeParent(gi, parent), f);
}

void CProfessionalFatRecovery::Impl::WriteWaitingAtEnd() {
    for (const auto& [key, group] : waiting) {
        for (const FoundFile& f : group.files) PlaceAtEnd(key.first, key.second, f);
    }
    waiting.clear();
    waitingFiles = 0;
}

// ---- Spilling ----------------------------------------------------------------------------

namespace {

enum SpillRecord : uint8_t { kSpillParked = 1, kSpillWaiting = 2, kSpillTail = 3 };
// Per held item beyond its bytes: map nodes and index entries.
constexpr uint64_t kItemOverhead = 96;

template <typename T>
void PutRaw(std::string& out, const T& v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

template <typename T>
bool GetRaw(std::istream& in, T* v) {
    return bool(in.read(reinterpret_cast<char*>(v), sizeof(T)));
}

}  // namespace

uint64_t CProfessionalFatRecovery::Impl::HeldBytes() const {
    return parkedBytes + parked.size() * kItemOverhead +
           waitingFiles * (sizeof(FoundFile) + kItemOverhead) +
           tails.size() * (sizeof(Tail) + kItemOverhead);
}

std::filesystem::path CProfessionalFatRecovery::Impl::SpillPath() const {
    std::filesystem::path p = store->MainPath();
    if (p.empty()) return {};
    p += "_Spill";
    return p;
}

void CProfessionalFatRecovery::Impl::SpillIfOver() {
    if (HeldBytes() <= heldLimit) return;
    const std::filesystem::path path = SpillPath();
    if (path.empty()) return;
    // Tails first: a parked sector read back at the end may go on with one of them.
    std::string out;
    for (const auto& [key, t] : tails) {
        out.push_back(char(kSpillTail));
        PutRaw(out, t.longName);
        PutRaw(out, t.geometry);
        PutRaw(out, t.parent);
        PutRaw(out, t.folderStart);
        PutRaw(out, t.sector);
    }
    for (const auto& [sector, bytes] : parked) {
        out.push_back(char(kSpillParked));
        PutRaw(out, sector);
        PutRaw(out, uint32_t(bytes.size()));
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    for (const auto& [key, group] : waiting) {
        for (const FoundFile& f : group.files) {
            out.push_back(char(kSpillWaiting));
            PutRaw(out, key.first);
            PutRaw(out, key.second);
            PutRaw(out, f.entry);
            PutRaw(out, f.low);
            PutRaw(out, f.high);
            PutRaw(out, uint8_t(f.deletedEntry));
        }
    }
    std::error_code ec;
    // What lies past this scan's part of the file (a stop after the last checkpoint) is not its.
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > spillLength)
        std::filesystem::resize_file(path, spillLength, ec);
    std::ofstream file(path, std::ios::binary | std::ios::app);
    file.write(out.data(), std::streamsize(out.size()));
    file.flush();
    if (!file) {
        // Kept in memory rather than lost; the next sector tries again.
        ++spillFailures;
        file.close();
        std::filesystem::resize_file(path, spillLength, ec);
        return;
    }
    spillLength += out.size();
    tails.clear();
    tailIndex.clear();
    parked.clear();
    parkedIndex.clear();
    parkedBytes = 0;
    waiting.clear();
    waitingFiles = 0;
}

void CProfessionalFatRecovery::Impl::ReadSpillBack() {
    if (spillLength == 0) return;
    std::ifstream in(SpillPath(), std::ios::binary);
    uint64_t at = 0;
    std::vector<uint8_t> bytes;
    while (in && at < spillLength) {
        uint8_t kind = 0;
        if (!GetRaw(in, &kind)) break;
        if (kind == kSpillTail) {
            Tail t;
            if (!GetRaw(in, &t.longName) || !GetRaw(in, &t.geometry) || !GetRaw(in, &t.parent) ||
                !GetRaw(in, &t.folderStart) || !GetRaw(in, &t.sector))
                break;
            if (t.longName.IsSound() && t.longName.Pending() && t.geometry >= kNoGeometry &&
                t.geometry < int32_t(geometries.size()))
                KeepTail(t);
            at += 1 + sizeof(t.longName) + sizeof(t.geometry) + sizeof(t.parent) +
                  sizeof(t.folderStart) + sizeof(t.sector);
        } else if (kind == kSpillParked) {
            uint64_t sector = 0;
            uint32_t length = 0;
            if (!GetRaw(in, &sector) || !GetRaw(in, &length) || length > 65536) break;
            bytes.resize(length);
            if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) break;
            LastChance(sector, bytes);
            at += 1 + sizeof(sector) + sizeof(length) + length;
        } else if (kind == kSpillWaiting) {
            uint32_t parent = 0;
            uint64_t folderStart = 0;
            FoundFile f;
            uint8_t deleted = 0;
            if (!GetRaw(in, &parent) || !GetRaw(in, &folderStart) || !GetRaw(in, &f.entry) ||
                !GetRaw(in, &f.low) || !GetRaw(in, &f.high) || !GetRaw(in, &deleted))
                break;
            f.entry.name[sizeof(f.entry.name) - 1] = 0;
            f.deletedEntry = deleted != 0;
            PlaceAtEnd(parent, folderStart, f);
            at += 1 + sizeof(parent) + sizeof(folderStart) + sizeof(f.entry) + sizeof(f.low) +
                  sizeof(f.high) + sizeof(deleted);
        } else {
            break;  // not this engine's bytes
        }
    }
}

uint32_t CProfessionalFatRecovery::Impl::ResolveParent(int32_t gi, uint32_t cluster) {
    auto known = folders.find({gi, cluster});
    if (known == folders.end()) known = folders.find({kNoGeometry, cluster});
    uint32_t parent = kDeepRoot;
    if (known != folders.end()) {
        parent = NormalizeParent(gi, known->second.record.id);
    } else {
        uint32_t up = 0;
        // No readable "..": the folder sits at the top level.
        if (ReadsAsSubfolder(gi, cluster, &up)) parent = NormalizeParent(gi, up);
    }
    if (parent == cluster) parent = kDeepRoot;  // a ".." that names itself
    if (parent != kDeepRoot && gi >= 0 && !geometries[size_t(gi)].g.IsDataCluster(parent))
        parent = kDeepRoot;
    return parent;
}

bool CProfessionalFatRecovery::Impl::FindFolderEntry(int32_t gi, uint32_t parent, uint32_t cluster,
                                                     ScanEntry* out) {
    if (gi < 0) return false;
    const Geometry& layout = geometries[size_t(gi)];
    const FatGeometry& g = layout.g;
    uint64_t first = 0;
    uint32_t count = g.sectorsPerCluster;
    if (parent != kDeepRoot) {
        if (!g.IsDataCluster(parent)) return false;
        first = g.ClusterToSector(parent);
    } else if (!layout.fromBoot) {
        return false;  // where an inferred volume's root lies is not known
    } else if (g.IsFat32()) {
        if (!g.IsDataCluster(g.rootCluster)) return false;
        first = g.ClusterToSector(g.rootCluster);
    } else {
        first = g.RootDirSector();
        count = g.rootDirSectors;
    }
    if (count == 0 || count > 256) return false;
    std::vector<uint8_t> block(size_t(count) * bytesPerSector);
    uint32_t got = 0;
    if (ReadRegion(first, count, block.data(), &got) != kErrorSuccess || got == 0) return false;
    const size_t entries = size_t(got) * bytesPerSector / kDirEntrySize;

    // The folder's entries with their long names, then the one that names this cluster.
    struct Met {
        const uint8_t* e;
        std::string longName;
        uint64_t sector;
    };
    std::vector<Met> met;
    LongNameCollector longName;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = block.data() + i * kDirEntrySize;
        if (e[0] == 0) break;
        const uint8_t* next = i + 1 < entries ? e + kDirEntrySize : nullptr;
        if (!IsPlausibleDirEntry(e, next)) {
            longName.Reset();
            continue;
        }
        if (Attributes(e) == kAttrLongName) {
            if (!longName.Add(e)) longName.Reset();
            continue;
        }
        if (Attributes(e) & (kAttrFolder | kAttrArchive))
            met.push_back({e, longName.Name(), first + i * kDirEntrySize / bytesPerSector});
        longName.Reset();
    }
    FirstCharEvidence evidence;
    for (const Met& m : met) evidence.AddEntry(m.e, m.longName);
    for (const Met& m : met) {
        const uint8_t* e = m.e;
        if (!IsFolderEntry(e) || e[0] == '.' || ClusterLow(e) != (cluster & 0xFFFF)) continue;
        const uint32_t high = g.IsFat32() ? ClusterHigh(e) : 0;
        // A deleted FAT32 entry may have lost its high half.
        if (high != (cluster >> 16) && !(IsDeleted(e) && high == 0)) continue;
        const std::string name =
            m.longName.empty() ? DecodeShortNameRestored(e, true, evidence) : m.longName;
        ScanEntry r{};
        r.sourceId = sourceId;
        r.origin = kOriginDeepFat;
        r.isFolder = 1;
        r.deleted = IsDeleted(e) ? 1 : 0;
        r.firstCluster = cluster;
        const EntryTimes times = DecodeEntryTimes(e);
        r.created = times.created;
        r.accessed = times.accessed;
        r.modified = times.modified;
        r.entrySector = m.sector;
        r.clusterSize = g.BytesPerCluster();
        r.dataStart = g.dataStart;
        r.regionStart = g.regionStart;
        CopyToField(r.name, sizeof(r.name), FitToNameField(name, sizeof(r.name)));
        *out = r;
        return true;
    }
    return false;
}

void CProfessionalFatRecovery::Impl::WriteFolders() {
    using Key = std::pair<uint32_t, int32_t>;  // (cluster, geometry)
    // Every folder on the way up from a recorded file, with its parent.
    std::map<Key, uint32_t> parentOf;
    std::vector<Key> work;
    work.reserve(writeList.size());
    for (const auto& [key, sector] : writeList) work.push_back(key);
    while (!work.empty()) {
        const Key key = work.back();
        work.pop_back();
        if (parentOf.count(key)) continue;
        const uint32_t parent = ResolveParent(key.second, key.first);
        parentOf[key] = parent;
        if (parent == kDeepRoot) continue;
        const Key up{parent, key.second};
        if (!writeList.count(up)) {
            const FatGeometry& g = geometries[size_t(key.second)].g;
            writeList.emplace(up, g.ClusterToSector(parent));
        }
        if (!parentOf.count(up)) work.push_back(up);
    }

    // Depths from the parents just found, so that a folder's children are keyed one below the
    // key it is listed under. A loop of parents is cut: its last folder goes to the top level.
    std::map<Key, uint32_t> depth;
    auto depthOf = [&](Key key) -> uint32_t {
        if (key.first == kDeepRoot) return 0;
        std::vector<Key> path;
        std::unordered_set<uint64_t> onPath;
        auto pathKey = [](const Key& k) { return (uint64_t(uint32_t(k.second)) << 32) | k.first; };
        uint32_t base = 0;
        Key cur = key;
        for (;;) {
            if (cur.first == kDeepRoot) break;
            auto known = depth.find(cur);
            if (known != depth.end()) {
                base = known->second;
                break;
            }
            if (!onPath.insert(pathKey(cur)).second) {
                parentOf[path.back()] = kDeepRoot;
                break;
            }
            path.push_back(cur);
            auto p = parentOf.find(cur);
            cur = {p != parentOf.end() ? p->second : kDeepRoot, cur.second};
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) depth[*it] = ++base;
        return depth[key];
    };
    auto keyOf = [&](uint32_t folder, int32_t gi) -> uint64_t {
        if (folder == kDeepRoot) return 0;
        return (uint64_t(depthOf({folder, gi})) << 32) | folder;
    };
    for (const auto& [key, sector] : writeList) depthOf(key);

    for (const auto& [key, sector] : writeList) {
        const auto [cluster, gi] = key;
        const uint32_t parent = parentOf.count(key) ? parentOf[key] : kDeepRoot;
        auto known = folders.find({gi, cluster});
        if (known == folders.end()) known = folders.find({kNoGeometry, cluster});
        ScanEntry record{};
        if (known != folders.end()) {
            record = known->second.record;
        } else if (FindFolderEntry(gi, parent, cluster, &record)) {
            // Its entry is in its parent's first cluster, which the sweep did not hand over (a
            // live folder above a deleted one): the folder keeps its name.
        } else {
            const FatGeometry& g = geometries[size_t(gi)].g;
            record.sourceId = sourceId;
            record.origin = kOriginDeepFat;
            record.isFolder = 1;
            record.firstCluster = cluster;
            record.entrySector = sector;
            record.clusterSize = g.BytesPerCluster();
            record.dataStart = g.dataStart;
            record.regionStart = g.regionStart;
            char name[32];
            std::snprintf(name, sizeof(name), "LostFolder%u", cluster);
            CopyToField(record.name, sizeof(record.name), name);
        }
        record.contentOk = 1;
        record.isFolder = 1;
        record.size = 0;
        ScanEntry* slot = store->AppendEntry();
        *slot = record;
        slot->id = store->RecordCount();
        const uint32_t id = slot->id;
        store->AddRelation(keyOf(parent, gi), id, cluster, record.name);
        writtenDepth.try_emplace(cluster, depthOf(key));
    }

    for (const PendingRelation& r : relations)
        store->AddRelation(keyOf(r.parent, r.geometry), r.id, r.firstCluster, nullptr);
    relations.clear();
    writeList.clear();
}

}  // namespace keldrin
