// The deep FAT scanner's state between two parts of a resumed sweep: a small binary file,
// versioned and checksummed, so that a damaged or foreign one is refused as a whole and the
// engine's state is left as it was.
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <type_traits>

#include "fat/DeepFatImpl.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

// Eight bytes that open every state file; LoadState compares them before computing the checksum,
// so another kind of file is refused without being parsed.
constexpr char kMagic[8] = {'K', 'D', 'F', 'A', 'T', 'S', 'T', '1'};
constexpr uint32_t kVersion = 1;
constexpr int32_t kErrorInvalidData = 13;
// Far beyond any real state; a count above it is damage, not a reason to allocate.
constexpr uint64_t kMaxItems = uint64_t(1) << 32;

// 64-bit FNV-1a over the body: each byte is XORed into the running hash, then the hash is
// multiplied by the prime. It catches accidental damage anywhere between the magic and the stored
// sum.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

class Writer {
public:
    // Appends the value's raw in-memory bytes, in host byte order and including any padding, so
    // only the same build on the same platform reads them back.
    template <typename T>
    void Put(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + sizeof(T));
    }
    // A uint64 length goes first, and then the bytes; Reader::Bytes reads them back through Count.
    void Bytes(const void* p, size_t n) {
        Put(uint64_t(n));
        out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    }
    std::vector<uint8_t> out;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    template <typename T>
    bool Get(T* v) {
        static_assert(std::is_trivially_copyable_v<T>);
        // Fails without moving when fewer than sizeof(T) bytes remain, so a truncated body ends
        // the parse instead of running past the buffer.
        if (size_t(end_ - p_) < sizeof(T)) return false;
        std::memcpy(v, p_, sizeof(T));
        p_ += sizeof(T);
        return true;
    }
    // Every listed item takes at least one byte, so a count above the bytes left cannot be real.
    // With 10 bytes left, a count of 11 is refused before anything is reserved.
    bool Count(uint64_t* n) { return Get(n) && *n < kMaxItems && *n <= size_t(end_ - p_); }
    bool Bytes(std::vector<uint8_t>* v) {
        uint64_t n = 0;
        if (!Count(&n)) return false;
        v->assign(p_, p_ + n);
        p_ += n;
        return true;
    }
    // LoadState needs this to be true after the last field, so trailing bytes make the whole file
    // invalid.
    bool AtEnd() const { return p_ == end_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The layout, field by field (the struct has padding).
void PutGeometry(Writer& w, const FatGeometry& g) {
    // The kind is widened to uint32 so its size on disk does not depend on the enum's underlying
    // type.
    w.Put(uint32_t(g.kind));
    w.Put(g.bytesPerSector);
    w.Put(g.sectorsPerCluster);
    w.Put(g.reservedSectors);
    w.Put(g.fatCount);
    w.Put(g.fatSectors);
    w.Put(g.rootDirSectors);
    w.Put(g.rootCluster);
    w.Put(g.totalSectors);
    w.Put(g.dataStart);
    w.Put(g.clusterCount);
    w.Put(g.regionStart);
}

bool GetGeometry(Reader& r, FatGeometry* g) {
    uint32_t kind = 0;
    // Kinds above kFat32 are refused before the cast, so no value outside the enumerators reaches
    // g->kind.
    if (!r.Get(&kind) || kind > uint32_t(FatKind::kFat32)) return false;
    g->kind = FatKind(kind);
    return r.Get(&g->bytesPerSector) && r.Get(&g->sectorsPerCluster) &&
           r.Get(&g->reservedSectors) && r.Get(&g->fatCount) && r.Get(&g->fatSectors) &&
           r.Get(&g->rootDirSectors) && r.Get(&g->rootCluster) && r.Get(&g->totalSectors) &&
           r.Get(&g->dataStart) && r.Get(&g->clusterCount) && r.Get(&g->regionStart);
}

}  // namespace

// The order of Put calls is the file format. LoadState reads the same fields in the same order, so
// a field added here must be added there at the same point.
int32_t CProfessionalFatRecovery::SaveState(const std::filesystem::path& file) const {
    const Impl& d = *d_;
    Writer w;
    w.Put(kVersion);
    w.Put(d.regionStart);
    w.Put(d.bytesPerSector);
    // Each list is preceded by its element count as uint64, which Reader::Count bounds on load.
    w.Put(uint64_t(d.geometries.size()));
    for (const Impl::Geometry& g : d.geometries) {
        PutGeometry(w, g.g);
        w.Put(uint8_t(g.fromBoot));
    }
    w.Put(uint8_t(d.sawHighHalf));
    w.Put(uint64_t(d.samples.size()));
    for (const Impl::Sample& s : d.samples) {
        w.Put(s.cluster);
        w.Put(s.sector);
    }
    w.Put(d.samplesDropped);
    w.Put(uint64_t(d.folders.size()));
    // Folder keys are written as (geometry index, cluster). Write-list keys below are written the
    // other way round, (cluster, geometry index), and LoadState reads each one in its own order.
    for (const auto& [id, f] : d.folders) {
        w.Put(id.first);
        w.Put(id.second);
        w.Put(f.record);
    }
    w.Put(uint64_t(d.writeList.size()));
    for (const auto& [key, sector] : d.writeList) {
        w.Put(key.first);
        w.Put(key.second);
        w.Put(sector);
    }
    w.Put(uint64_t(d.waiting.size()));
    for (const auto& [key, group] : d.waiting) {
        w.Put(key.first);
        w.Put(key.second);
        w.Put(uint64_t(group.files.size()));
        for (const Impl::FoundFile& f : group.files) {
            w.Put(f.entry);
            w.Put(f.low);
            w.Put(f.high);
            w.Put(uint8_t(f.deletedEntry));
        }
    }
    w.Put(d.droppedFiles);
    w.Put(uint64_t(d.tails.size()));
    for (const auto& [key, t] : d.tails) {
        w.Put(t.longName);
        w.Put(t.geometry);
        w.Put(t.parent);
        w.Put(t.folderStart);
        w.Put(t.sector);
    }
    w.Put(uint64_t(d.parked.size()));
    for (const auto& [sector, bytes] : d.parked) {
        w.Put(sector);
        w.Bytes(bytes.data(), bytes.size());
    }
    w.Put(uint64_t(d.parsed.size()));
    for (uint64_t s : d.parsed) w.Put(s);
    w.Put(uint64_t(d.relations.size()));
    for (const Impl::PendingRelation& r : d.relations) w.Put(r);
    w.Put(uint8_t(d.continuation.valid));
    w.Put(d.continuation.geometry);
    w.Put(d.continuation.parent);
    w.Put(d.continuation.folderStart);
    w.Put(d.continuation.lastSector);
    // The last field: LoadState checks AtEnd right after reading it.
    w.Put(d.spillLength);

    // Written beside, then put in place: a crash leaves the previous state whole.
    std::filesystem::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return kErrorWriteFault;
        // The sum covers only the body; the magic before it and the sum itself are not hashed.
        const uint64_t sum = Fnv1a(w.out.data(), w.out.size());
        out.write(kMagic, sizeof(kMagic));
        out.write(reinterpret_cast<const char*>(w.out.data()), std::streamsize(w.out.size()));
        out.write(reinterpret_cast<const char*>(&sum), sizeof(sum));
        out.flush();
        if (!out) return kErrorWriteFault;
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    return ec ? kErrorWriteFault : kErrorSuccess;
}

// Returns kErrorFileNotFound when the file cannot be opened and kErrorInvalidData for any
// malformed or foreign content. Every early return leaves *d_ untouched.
int32_t CProfessionalFatRecovery::LoadState(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return kErrorFileNotFound;
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // The file must hold at least the magic and the trailing 8-byte sum. An empty body is caught
    // later by the first Get.
    if (all.size() < sizeof(kMagic) + sizeof(uint64_t) ||
        std::memcmp(all.data(), kMagic, sizeof(kMagic)) != 0)
        return kErrorInvalidData;
    const uint8_t* body = all.data() + sizeof(kMagic);
    // The body lies between the magic and the sum. For a 100-byte file it is bytes 8 to 91, and
    // the sum is bytes 92 to 99.
    const size_t bodySize = all.size() - sizeof(kMagic) - sizeof(uint64_t);
    uint64_t sum = 0;
    std::memcpy(&sum, body + bodySize, sizeof(sum));
    if (Fnv1a(body, bodySize) != sum) return kErrorInvalidData;

    Impl& d = *d_;
    Reader r(body, bodySize);
    Impl s;  // read into a fresh state; the engine's own changes only when all of it is sound
    uint32_t version = 0;
    uint64_t regionStart = 0;
    uint32_t bytesPerSector = 0;
    if (!r.Get(&version) || version != kVersion || !r.Get(&regionStart) || !r.Get(&bytesPerSector))
        return kErrorInvalidData;
    // A state of another region or sector size is not this scan's.
    if (regionStart != d.regionStart || bytesPerSector != d.bytesPerSector)
        return kErrorInvalidData;
    uint64_t n = 0;
    // The geometries must be read first, because every later geometry index is checked against how
    // many were loaded.
    if (!r.Count(&n) || n > kMaxGeometries) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        Impl::Geometry g;
        uint8_t boot = 0;
        if (!GetGeometry(r, &g.g) || !r.Get(&boot)) return kErrorInvalidData;
        // A zero sectors-per-cluster, or a sector size unlike this scan's, is refused here instead
        // of being carried into the engine.
        if (g.g.sectorsPerCluster == 0 || g.g.bytesPerSector != d.bytesPerSector)
            return kErrorInvalidData;
        g.fromBoot = boot != 0;
        s.geometries.push_back(g);
    }
    // A valid index is either kNoGeometry or a position in the geometries just loaded.
    const auto geometryOk = [&](int32_t gi) {
        return gi == kNoGeometry || (gi >= 0 && size_t(gi) < s.geometries.size());
    };
    uint8_t flag = 0;
    if (!r.Get(&flag)) return kErrorInvalidData;
    s.sawHighHalf = flag != 0;
    if (!r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        Impl::Sample sample{};
        if (!r.Get(&sample.cluster) || !r.Get(&sample.sector)) return kErrorInvalidData;
        s.samples.push_back(sample);
    }
    if (!r.Get(&s.samplesDropped) || !r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        int32_t gi = 0;
        uint32_t cluster = 0;
        Impl::FolderRecord f{};
        if (!r.Get(&gi) || !r.Get(&cluster) || !r.Get(&f.record) || !geometryOk(gi))
            return kErrorInvalidData;
        // Forces a terminator into the name, so a damaged record cannot leave the string
        // unterminated.
        f.record.name[sizeof(f.record.name) - 1] = 0;
        s.folders[{gi, cluster}] = f;
    }
    if (!r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t cluster = 0;
        int32_t gi = 0;
        uint64_t sector = 0;
        // Unlike folders, a write-list entry must name a real geometry: kNoGeometry is refused
        // here.
        if (!r.Get(&cluster) || !r.Get(&gi) || !r.Get(&sector) || gi < 0 || !geometryOk(gi))
            return kErrorInvalidData;
        s.writeList[{cluster, gi}] = sector;
    }
    if (!r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t parent = 0;
        uint64_t folderStart = 0, files = 0;
        if (!r.Get(&parent) || !r.Get(&folderStart) || !r.Count(&files)) return kErrorInvalidData;
        // operator[] merges duplicate keys into one group instead of failing.
        Impl::WaitingGroup& group = s.waiting[{parent, folderStart}];
        for (uint64_t j = 0; j < files; ++j) {
            Impl::FoundFile f;
            uint8_t deleted = 0;
            if (!r.Get(&f.entry) || !r.Get(&f.low) || !r.Get(&f.high) || !r.Get(&deleted))
                return kErrorInvalidData;
            f.entry.name[sizeof(f.entry.name) - 1] = 0;
            f.deletedEntry = deleted != 0;
            group.files.push_back(f);
            // waitingFiles is not stored in the file; it is recounted from the files actually
            // read.
            ++s.waitingFiles;
        }
    }
    if (!r.Get(&s.droppedFiles) || !r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        Impl::Tail t;
        // A tail must decode as a sound long name with at least one part, and must refer to a
        // loaded geometry or none.
        if (!r.Get(&t.longName) || !r.Get(&t.geometry) || !r.Get(&t.parent) ||
            !r.Get(&t.folderStart) || !r.Get(&t.sector) || !geometryOk(t.geometry) ||
            !t.longName.IsSound() || t.longName.Parts() == 0)
            return kErrorInvalidData;
        // tailIndex, parkedIndex and parkedBytes are never in the file. They are whatever KeepTail
        // and Park build in s, and they are moved over below.
        s.KeepTail(t);
    }
    if (!r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t sector = 0;
        std::vector<uint8_t> bytes;
        // A parked buffer must hold at least one directory entry and no more than one sector.
        if (!r.Get(&sector) || !r.Bytes(&bytes) || bytes.size() < kDirEntrySize ||
            bytes.size() > d.bytesPerSector)
            return kErrorInvalidData;
        s.Park(bytes.data(), uint32_t(bytes.size()), sector);
    }
    if (!r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t sector = 0;
        if (!r.Get(&sector)) return kErrorInvalidData;
        s.parsed.insert(sector);
    }
    if (!r.Count(&n)) return kErrorInvalidData;
    for (uint64_t i = 0; i < n; ++i) {
        Impl::PendingRelation rel{};
        if (!r.Get(&rel) || rel.geometry < 0 || !geometryOk(rel.geometry)) return kErrorInvalidData;
        s.relations.push_back(rel);
    }
    uint8_t valid = 0;
    // The continuation's geometry index is checked after all its fields are read, and the body
    // must end exactly after spillLength.
    if (!r.Get(&valid) || !r.Get(&s.continuation.geometry) || !r.Get(&s.continuation.parent) ||
        !r.Get(&s.continuation.folderStart) || !r.Get(&s.continuation.lastSector) ||
        !geometryOk(s.continuation.geometry) || !r.Get(&s.spillLength) || !r.AtEnd())
        return kErrorInvalidData;
    s.continuation.valid = valid != 0;
    if (s.spillLength > 0) {
        // The spill file of the reopened log must still hold what the state counts on.
        const std::filesystem::path spill = d.SpillPath();
        std::error_code ec;
        // file_size reports failure through ec, which makes the load fail. So does a missing spill
        // path, or a spill file shorter than the recorded length.
        if (spill.empty() || std::filesystem::file_size(spill, ec) < s.spillLength || ec)
            return kErrorInvalidData;
    }

    // The commit point: fields move from s only after every check has passed. regionStart and
    // bytesPerSector stay as they are because they were required to match.
    d.geometries = std::move(s.geometries);
    d.sawHighHalf = s.sawHighHalf;
    d.samples = std::move(s.samples);
    d.samplesDropped = s.samplesDropped;
    d.folders = std::move(s.folders);
    d.writeList = std::move(s.writeList);
    d.waiting = std::move(s.waiting);
    d.waitingFiles = s.waitingFiles;
    d.droppedFiles = s.droppedFiles;
    d.tails = std::move(s.tails);
    d.tailIndex = std::move(s.tailIndex);
    d.parked = std::move(s.parked);
    d.parkedIndex = std::move(s.parkedIndex);
    d.parkedBytes = s.parkedBytes;
    d.spillLength = s.spillLength;
    d.parsed = std::move(s.parsed);
    d.relations = std::move(s.relations);
    d.continuation = s.continuation;
    // Evidence is not saved, so it restarts empty, and the current evidence folder is reset to no
    // geometry and no cluster.
    d.evidence.Clear();
    d.evidenceFolder = {kNoGeometry, UINT32_MAX};
    return kErrorSuccess;
}

}  // namespace keldrin
