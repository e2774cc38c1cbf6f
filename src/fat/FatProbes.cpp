// Probes into the data area: the lost high half of a deleted FAT32 entry's first cluster, and
// whether a deleted file's first cluster still holds data of its type.
#include "fat/FatProbes.h"

#include <vector>

#include "fat/CFastFatRecovery.h"
#include "fat/FatNames.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "signature/FileTypeSignature.h"

namespace keldrin {
namespace {

// Windows clears the high half of a deleted FAT32 entry; the probes try h = 0 .. 256.
constexpr uint32_t kMaxHighGuess = 256;

// Tries the high halves h from 0 to kMaxHighGuess in order and reads the first sector of cluster h
// * 65536 + low; the first h the test accepts wins. Example: low 0x1234 and h 3 give cluster
// 0x31234.
template <typename Test>
int32_t ProbeHigh(const FatProbeContext& p, uint16_t low, uint16_t* high, Test&& test) {
    *high = 0;
    const FatGeometry& g = *p.geometry;
    std::vector<uint8_t> sector(p.bytesPerSector);
    for (uint32_t h = 0; h <= kMaxHighGuess; ++h) {
        uint64_t cluster = uint64_t(h) * 65536 + low;
        // Clusters 0 and 1 are never data clusters; only h 0 with low 0 or 1 lands here.
        if (cluster < 2) continue;
        if (!g.IsDataCluster(cluster)) break;  // every later h lies further out
        uint64_t s = g.ClusterToSector(uint32_t(cluster));
        // The volume may end before the geometry's last cluster does, and every later h lies
        // further out.
        if (s >= p.regionEnd) break;
        uint32_t got = 0;
        // A read error ends the search and is returned, with *high still 0.
        if (int32_t err = p.read(s, 1, sector.data(), &got)) return err;
        if (test(sector.data(), s)) {
            *high = uint16_t(h);
            return kErrorSuccess;
        }
    }
    return kErrorSuccess;
}

}  // namespace

int32_t ProbeFolderClusterHigh(const FatProbeContext& p, uint16_t low, uint16_t* high) {
    return ProbeHigh(p, low, high, [](const uint8_t* s, uint64_t) {
        // The first entry is "." followed by a space, and the second begins with "..".
        return s[0] == '.' && s[1] == ' ' && s[32] == '.' && s[33] == '.';
    });
}

int32_t ProbeFileClusterHigh(const FatProbeContext& p, const std::string& name, uint16_t low,
                             uint16_t* high) {
    *high = 0;
    const std::string ext = AsciiLower(ExtensionOf(name));
    // With no extension there is no signature to test, so *high stays 0.
    if (ext.empty()) return kErrorSuccess;
    return ProbeHigh(p, low, high, [&](const uint8_t* s, uint64_t at) {
        // Any non-zero answer from MatchesExtension counts as a match.
        return MatchesExtension(s, int32_t(p.bytesPerSector), ext, p.device,
                                int32_t(p.bytesPerSector), at) != 0;
    });
}

int32_t ProbeContent(const FatProbeContext& p, const std::string& name, uint32_t firstCluster) {
    const std::string ext = AsciiLower(ExtensionOf(name));
    // 1 means the content was not ruled out. That covers no extension, an out-of-range cluster, or
    // a failed or empty read. Only a sector that is read and fails the check gives 0.
    if (ext.empty()) return 1;
    const FatGeometry& g = *p.geometry;
    // A first cluster that names no data cluster cannot be read: untested.
    if (!g.IsDataCluster(firstCluster)) return 1;
    const uint64_t s = g.ClusterToSector(firstCluster);
    std::vector<uint8_t> sector(p.bytesPerSector);
    uint32_t got = 0;
    if (p.read(s, 1, sector.data(), &got) != kErrorSuccess || got == 0) return 1;
    return MatchesExtension(sector.data(), int32_t(p.bytesPerSector), ext, p.device,
                            int32_t(p.bytesPerSector), s)
               ? 1
               : 0;
}

FatProbeContext CFastFatRecovery::ProbeContextFor(const FatGeometry& g) {
    // The context points at g, so g must outlive each probe; every caller here builds the context
    // within the probe call itself.
    return FatProbeContext{&g, RegionEnd(), bytesPerSector_,
                           [this](uint64_t s, uint32_t n, uint8_t* b, uint32_t* got) {
                               return ReadVolume(s, n, b, got);
                           },
                           &device_};
}

int32_t CFastFatRecovery::GuessFolderClusterHigh(uint16_t low, uint16_t* high) {
    *high = 0;
    // Without a geometry there is no data area to probe; *high is 0 and the call succeeds.
    if (!haveGeometry_) return kErrorSuccess;
    return ProbeFolderClusterHigh(ProbeContextFor(geometry_), low, high);
}

int32_t CFastFatRecovery::GuessFileClusterHigh(const std::string& name, uint16_t low,
                                               uint16_t* high) {
    *high = 0;
    if (!haveGeometry_) return kErrorSuccess;
    return ProbeFileClusterHigh(ProbeContextFor(geometry_), name, low, high);
}

int32_t CFastFatRecovery::CheckContent(const ScanEntry& record, uint32_t sectorsPerCluster) {
    FatGeometry g = GeometryForEntry(record);
    // A non-zero sectorsPerCluster overrides the entry's geometry, and 0 keeps it.
    if (sectorsPerCluster != 0) g.sectorsPerCluster = sectorsPerCluster;
    // record.name has already been fitted to the field, and the fitting keeps the extension that
    // the probe goes by.
    return ProbeContent(ProbeContextFor(g), record.name, record.firstCluster);
}

}  // namespace keldrin
