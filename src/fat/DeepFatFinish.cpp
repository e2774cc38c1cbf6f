// The end of a deep FAT scan: the parked sectors' last chance, the waiting files placed, and
// the folders above every recorded file written, those whose own entry was never found as
// "LostFolder<first cluster>".
#include <cstdio>
#include <unordered_set>

#include "fat/DeepFatImpl.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace keldrin {

int32_t CProfessionalFatRecovery::FinishDeepScan() {
    Impl& d = *d_;
    using Impl = CProfessionalFatRecovery::Impl;

    // Parked sectors, in disk order: a run that goes on in them, else the layout below them
    // (the folder they lie in, unless a subfolder listed in them names it).
    d.continuation.valid = false;
    while (!d.parked.empty()) {
        const uint64_t s = d.parked.begin()->first;
        const std::vector<uint8_t> bytes = d.parked.begin()->second;
        d.Unpark(s);
        if (d.parsed.count(s)) continue;
        const uint32_t length = uint32_t(bytes.size());
        Impl::Tail tail;
        Impl::BlockPlan plan;
        if (d.TakeTailFor(bytes.data(), s, &tail)) {
            plan.tail = &tail;
            d.ParseBlock(bytes.data(), length, s, plan);
            continue;
        }
        if (d.continuation.valid && s == d.continuation.lastSector + 1) {
            plan.geometry = d.continuation.geometry;
            plan.parent = d.continuation.parent;
            plan.parentKnown = true;
            plan.folderStart = d.continuation.folderStart;
            d.ParseBlock(bytes.data(), length, s, plan);
            continue;
        }
        // The fixed root directory of a FAT12/16 boot layout.
        for (size_t i = 0; i < d.geometries.size() && !plan.parentKnown; ++i) {
            const Impl::Geometry& g = d.geometries[i];
            if (g.fromBoot && !g.g.IsFat32() && s >= g.g.RootDirSector() &&
                s < g.g.regionStart + g.g.dataStart) {
                plan.geometry = int32_t(i);
                plan.parent = kDeepRoot;
                plan.parentKnown = true;
            }
        }
        if (!plan.parentKnown) {
            plan.geometry = d.GeometryBelow(s, false);
            if (plan.geometry != kNoGeometry) {
                const FatGeometry& g = d.geometries[size_t(plan.geometry)].g;
                const uint64_t cluster =
                    (s - g.regionStart - g.dataStart) / g.sectorsPerCluster + 2;
                if (g.IsDataCluster(cluster)) {
                    plan.useContaining = true;
                    plan.containingCluster = uint32_t(cluster);
                    plan.folderStart = g.ClusterToSector(uint32_t(cluster));
                }
            }
        }
        d.ParseBlock(bytes.data(), length, s, plan);
    }
    d.tails.clear();
    d.tailIndex.clear();

    // Files still waiting go with the layout whose data area begins closest below them, before
    // the folders are written so that their folders are among them.
    d.WriteWaitingAtEnd();
    d.WriteFolders();
    const int32_t err = d.store->FlushStore();

    d.ClearScanState();
    return err > 0 ? err : kErrorSuccess;
}

void CProfessionalFatRecovery::Impl::WriteWaitingAtEnd() {
    for (auto& [key, group] : waiting) {
        if (group.files.empty()) continue;
        const int32_t gi = GeometryBelow(group.files.front().entry.entrySector, true);
        if (gi == kNoGeometry) {
            droppedFiles += group.files.size();
            continue;
        }
        for (const FoundFile& f : group.files) RecordFile(gi, NormalizeParent(gi, key.first), f);
    }
    waiting.clear();
    waitingFiles = 0;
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
