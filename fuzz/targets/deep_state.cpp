// The deep scanners' resume state as a crash or another version may leave it: the deep FAT and
// deep NTFS states are loaded into scanners opened on a small image, which then finish their
// scan (waiting files placed, the folder pass) and answer every listing; the deep-scan engine's
// own small state is read beside them. The checksums that guard the files are recomputed after
// the fuzzer's changes, so the fields behind them are what is tested.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzMedium.h"
#include "deep/DeepState.h"
#include "engine/ScanLogCatalogue.h"
#include "fat/CProfessionalFatRecovery.h"
#include "ntfs/CProfessionalNtfsRecovery.h"

using namespace keldrin;

namespace {

constexpr char kFatMagic[8] = {'K', 'D', 'F', 'A', 'T', 'S', 'T', '1'};
constexpr char kNtfsMagic[8] = {'K', 'N', 'T', 'F', 'S', 'D', 'S', 'T'};

uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xCBF29CE484222325ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
}

// Magic, body, then the hash: of the body alone from the deep FAT scanner's own start value
// (FAT), or of magic and body (NTFS).
std::vector<uint8_t> StateFile(const char* magic, const uint8_t* body, size_t size,
                               bool hashMagic) {
    std::vector<uint8_t> out(magic, magic + 8);
    out.insert(out.end(), body, body + size);
    const uint64_t hash =
        hashMagic ? Fnv1a(out.data(), out.size()) : Fnv1a(body, size, 1469598103934665603ull);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(hash >> (8 * i)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

// Input: a 16-bit length, the deep FAT state's body, then the deep NTFS state's body; the
// deep-scan engine's state is the first 80 bytes of the input as they stand.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputReader in(data, size);
    const size_t low = in.Byte();
    const size_t fatSize = std::min<size_t>(low | size_t(in.Byte()) << 8, in.RestSize());
    const uint8_t* fatBody = in.Rest();
    const uint8_t* ntfsBody = fatBody + fatSize;
    const size_t ntfsSize = in.RestSize() - fatSize;

    static const std::vector<uint8_t> zeros(1 << 20, 0);
    fuzz::MemoryImage image(zeros.data(), zeros.size());
    if (!image.Ok()) return 0;
    fuzz::ScratchScan scratch;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    if (!catalogue) return 0;
    const std::filesystem::path folder = catalogue->CurrentLogFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    WriteFile(folder / kDeepFatStateName, StateFile(kFatMagic, fatBody, fatSize, false));
    WriteFile(folder / kDeepNtfsStateName, StateFile(kNtfsMagic, ntfsBody, ntfsSize, true));
    WriteFile(folder / kDeepStateName,
              std::vector<uint8_t>(data, data + std::min<size_t>(size, 80)));

    DeepStateFile state;
    ReadDeepState(folder, &state);
    {
        CProfessionalFatRecovery fat;
        if (fat.OpenImage(image.Path(), 128) == 0 && fat.OpenDeepLog(nullptr) == 0 &&
            fat.LoadState(folder / kDeepFatStateName) == 0) {
            fat.FinishDeepScan();
            fuzz::ExerciseResults(fat, scratch.Destination());
        }
    }
    {
        CProfessionalNtfsRecovery ntfs;
        if (ntfs.OpenImage(image.Path(), 128) == 0 && ntfs.OpenDeepStore(nullptr) == 0 &&
            ntfs.LoadState(folder / kDeepNtfsStateName) == 0) {
            ntfs.RunFolderPass();
            fuzz::ExerciseResults(ntfs, scratch.Destination());
        }
    }
    return 0;
}
