/*
 * Saves and loads the small fixed-size state a deep scan keeps beside its logs, and computes the
 * head hash and serial used to recognise a region again. The state is an eight-byte tag followed
 * by little-endian 64-bit fields in a fixed order. It is written to a temporary file that is
 * synced and then renamed, so an interrupted write leaves the previous file in place.
 * ReadDeepState accepts only a file of exactly that size carrying the same tag. HashMix and
 * HashRegionHead both use FNV-1a, starting from kHashSeed.
 */
#include "deep/DeepState.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ScanLogCatalogue.h"
#include "platform/ByteOrder.h"
#include "platform/Errors.h"
#include "platform/FileIo.h"

namespace keldrin {
namespace {

constexpr char kMagic[8] = {'K', 'D', 'E', 'E', 'P', 'S', 'T', '2'};
constexpr size_t kFields = 9;
// 8 bytes of tag plus nine 8-byte fields: 8 + 9 * 8 = 80 bytes.
constexpr size_t kStateBytes = sizeof(kMagic) + kFields * 8;

}  // namespace

int32_t WriteDeepState(const std::filesystem::path& folder, const DeepStateFile& state) {
    uint8_t bytes[kStateBytes] = {};
    std::memcpy(bytes, kMagic, sizeof(kMagic));
    // The position of each value here is the index ReadDeepState reads it back from; changing one
    // without the other shifts every field.
    const uint64_t fields[kFields] = {state.whole ? 1u : 0u,     state.fingerprint.freeSectors,
                                      state.fingerprint.mapHash, state.fingerprint.headHash,
                                      state.signatureRecords,    state.fatRecords,
                                      state.ntfsRecords,         state.unreadableSectors};
    for (size_t i = 0; i < kFields; ++i) PutLe64(bytes + sizeof(kMagic) + i * 8, fields[i]);
    const std::filesystem::path path = folder / kDeepStateName;
    const std::filesystem::path temp = folder / (std::string(kDeepStateName) + ".tmp");
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return LastError(IoDirection::kWrite);
    int32_t result = WriteAll(fd, bytes, sizeof(bytes));
    // The bytes reach the disk before the rename makes this the state file.
    if (result == kErrorSuccess && fsync(fd) != 0) result = LastError(IoDirection::kWrite);
    if (close(fd) != 0 && result == kErrorSuccess) result = LastError(IoDirection::kWrite);
    if (result == kErrorSuccess && rename(temp.c_str(), path.c_str()) != 0) {
        result = LastError(IoDirection::kWrite);
    }
    // On any failure the temporary file goes and the earlier state file is left as it was.
    if (result != kErrorSuccess) unlink(temp.c_str());
    return result;
}

int32_t ReadDeepState(const std::filesystem::path& folder, DeepStateFile* state) {
    const std::filesystem::path path = folder / kDeepStateName;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastError();
    // One byte more than a valid file is asked for, so a longer file shows up as n > kStateBytes
    // and is refused like a shorter one.
    uint8_t bytes[kStateBytes + 1] = {};
    ssize_t n = read(fd, bytes, sizeof(bytes));
    close(fd);
    if (n != ssize_t(kStateBytes) || std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0) {
        return kErrorInvalidParameter;
    }
    uint64_t f[kFields];
    for (size_t i = 0; i < kFields; ++i) f[i] = Le64(bytes + sizeof(kMagic) + i * 8);
    state->whole = f[0] != 0;
    state->fingerprint = {f[1], f[2], f[3]};
    state->signatureRecords = f[4];
    state->fatRecords = f[5];
    state->ntfsRecords = f[6];
    state->unreadableSectors = f[7];
    state->sectorsTotal = f[8];
    return kErrorSuccess;
}

uint64_t HashMix(uint64_t hash, uint64_t value) {
    // Low byte first, one xor-and-multiply round per byte.
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (8 * i)) & 0xFF;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint64_t HashRegionHead(SectorDevice& device, uint64_t startSector, uint64_t sectorCount,
                        uint32_t bytesPerSector) {
    if (bytesPerSector == 0 || startSector >= device.sectorCount) return 0;
    // At most ceil(16384 / bytesPerSector) sectors (32 at 512 bytes, 4 at 4096), never past the
    // region or the device.
    const uint64_t wanted = std::min({sectorCount, device.sectorCount - startSector,
                                      uint64_t((16384 + bytesPerSector - 1) / bytesPerSector)});
    std::vector<uint8_t> head(size_t(wanted) * bytesPerSector);
    uint32_t got = 0;
    ReadSectors(device, head.data(), startSector, int32_t(wanted), bytesPerSector, &got);
    // Only the sectors that arrived are hashed; none at all gives 0.
    if (got == 0) return 0;
    uint64_t hash = kHashSeed;
    for (size_t i = 0; i < size_t(got) * bytesPerSector; ++i) {
        hash ^= head[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

uint32_t RegionSerial(SectorDevice& device, uint64_t startSector, uint32_t bytesPerSector) {
    // At least 512 bytes; with a smaller sector size, the bytes past the one sector read stay
    // zero.
    std::vector<uint8_t> sector(std::max<uint32_t>(bytesPerSector, 512));
    uint32_t got = 0;
    if (ReadSectors(device, sector.data(), startSector, 1, bytesPerSector, &got) != kErrorSuccess ||
        got != 1) {
        return 0;
    }
    return VolumeSerialOf(sector.data(), sector.size());
}

}  // namespace keldrin
