/*
 * Gives each fuzz target a throwaway world. UseScratchHome makes one folder per process (on
 * /dev/shm when it exists, else the temp directory), points the XDG data, config and runtime
 * variables into it and removes it at exit. MemoryImage exposes the input as a memfd opened by
 * path, padded to the length StatedVolumeBytes reads from the boot sector. ScratchScan gives each
 * input a fresh log folder and recovery folder, which ExerciseResults then fills.
 */
#include "FuzzMedium.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"

namespace keldrin::fuzz {
namespace {

// A folder left under the same pid is removed first; every filesystem error is swallowed into ec,
// so a failure only shows later when something writes there.
std::filesystem::path MakeHome() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    std::filesystem::path home = base / ("keldrin-fuzz-" + std::to_string(getpid()));
    std::filesystem::remove_all(home, ec);
    std::filesystem::create_directories(home / "data", ec);
    std::filesystem::create_directories(home / "config", ec);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    return home;
}

void RemoveHome() {
    ScanLogCatalogue::ResetForTesting();
    std::error_code ec;
    std::filesystem::remove_all(UseScratchHome(), ec);
}

}  // namespace

const std::filesystem::path& UseScratchHome() {
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::filesystem::path* home = [] {
        // Built inside the one-time static initialiser, so the folder is made and the exit handler
        // registered exactly once per process.
        auto* made = new std::filesystem::path(MakeHome());
        std::atexit(RemoveHome);
        return made;
    }();
    return *home;
}

// Reads little-endian boot-sector fields: bytes per sector at 11 (0 read as 512), then either the
// 64-bit NTFS sector count at 40 or the 16-bit FAT count at 19, falling back to the 32-bit one at
// 32. Example: 512 bytes per sector and 2880 sectors give 1474560.
uint64_t StatedVolumeBytes(const uint8_t* data, size_t size) {
    constexpr uint64_t kLimit = 64ull << 20;
    if (size < 512) return size;
    auto le = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | data[at + i];
        return v;
    };
    uint64_t bytesPerSector = le(11, 2);
    if (bytesPerSector == 0) bytesPerSector = 512;
    uint64_t sectors = 0;
    if (std::memcmp(data + 3, "NTFS    ", 8) == 0) {
        sectors = le(40, 8);
    } else {
        sectors = le(19, 2);
        if (sectors == 0) sectors = le(32, 4);
    }
    // Comparing against kLimit divided by the sector size keeps sectors * bytesPerSector from
    // overflowing; with 512-byte sectors anything above 131072 sectors is capped at 64 MiB.
    if (sectors > kLimit / bytesPerSector) return kLimit;
    return std::max<uint64_t>(size, sectors * bytesPerSector);
}

MemoryImage::MemoryImage(const uint8_t* data, size_t size, uint64_t minBytes) {
    fd_ = memfd_create("keldrin-fuzz-image", MFD_CLOEXEC);
    if (fd_ < 0) return;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd_, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    // A short write, or a failed zero-extension to minBytes, closes the memfd and leaves fd_ at
    // -1, so Ok() is false and Path() empty.
    if (done < size || (minBytes > size && ftruncate(fd_, off_t(minBytes)) != 0)) {
        close(fd_);
        fd_ = -1;
        return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryImage::~MemoryImage() {
    if (fd_ >= 0) close(fd_);
}

// Without a catalogue logFolder_ stays empty, which the destructor takes as nothing to copy or
// delete.
ScratchScan::ScratchScan() {
    const std::filesystem::path& home = UseScratchHome();
    if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue()) {
        catalogue->BeginNewLogFolder();
        logFolder_ = catalogue->CurrentLogFolder();
    }
    destination_ = home / "recovered";
    std::error_code ec;
    std::filesystem::remove_all(destination_, ec);
    std::filesystem::create_directories(destination_, ec);
}

ScratchScan::~ScratchScan() {
    std::error_code ec;
    // The seed maker keeps what the scans wrote: the stores and the catalogue (seeds of the store
    // and catalogue targets), the whole ScanLog folder as it stands after each input.
    if (const char* keep = std::getenv("KELDRIN_FUZZ_KEEP_LOGS"); keep && !logFolder_.empty()) {
        const std::filesystem::path scanLog = logFolder_.parent_path().parent_path();
        const std::filesystem::path to =
            std::filesystem::path(keep) / logFolder_.parent_path().filename();
        std::filesystem::create_directories(to, ec);
        std::filesystem::copy(scanLog, to, std::filesystem::copy_options::recursive, ec);
        std::filesystem::remove(to / "keldrin.lock", ec);
    }
    if (ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue()) {
        if (!logFolder_.empty()) catalogue->DeleteLogFolder(logFolder_);
    }
    std::filesystem::remove_all(destination_, ec);
}

void ExerciseResults(IFileRecoveryParse& engine, const std::filesystem::path& destination) {
    constexpr size_t kMaxListed = 4096;
    constexpr int kMaxRecovered = 8;
    constexpr int kMaxPreviews = 4;
    std::vector<ScanEntry> listed;
    engine.ListChildren(nullptr, 0, listed);
    std::string path;
    // Indexed rather than range-based because ListChildren appends to listed during the walk,
    // making it breadth-first; the entry is copied since appending may reallocate. The walk stops
    // once 4096 entries are listed.
    for (size_t i = 0; i < listed.size() && listed.size() < kMaxListed; ++i) {
        const ScanEntry entry = listed[i];
        engine.GetEntryPath(&entry, path, 260);
        if (entry.isFolder != 0) {
            uint32_t count = 0;
            engine.ListSubtree(&entry, 0, &count);
            engine.ListChildren(&entry, 0, listed);
        }
    }
    const std::string everything = std::string(kImageTypes) + "|" + kAudioTypes + "|" +
                                   kDocumentTypes + "|" + kVideoTypes + "|" + kArchiveTypes +
                                   "|.other";
    std::vector<ScanEntry> found;
    engine.SearchEntries(everything, found);

    const uint32_t separators = CountPathSeparators(destination.string());
    int recovered = 0;
    for (const ScanEntry& entry : listed) {
        // The post-increment lets exactly eight entries through, each into its own subfolder named
        // 1 to 8.
        if (recovered++ == kMaxRecovered) break;
        engine.RecoverEntry(&entry, destination / std::to_string(recovered), separators);
    }
    std::vector<uint8_t> memory(1 << 20);
    int previews = 0;
    for (const ScanEntry& entry : found) {
        if (previews++ == kMaxPreviews) break;
        // Capacity is reset per entry since ExtractPreview receives it by pointer; only the first
        // found entry is also previewed to a file, with no buffer and zero capacity.
        uint32_t capacity = uint32_t(memory.size());
        engine.ExtractPreview(&entry, nullptr, memory.data(), &capacity, nullptr, nullptr);
        if (previews == 1) {
            std::string previewPath;
            capacity = 0;
            engine.ExtractPreview(&entry, &previewPath, nullptr, &capacity, nullptr, nullptr);
        }
    }
}

}  // namespace keldrin::fuzz
