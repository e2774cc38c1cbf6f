// The scan-log catalogue "config" as a crash or a tampered file may leave it: loaded as a new run
// of the program loads it, looked up, saved and cleaned the way scans do. Whatever folders its
// records name, nothing outside the ScanLog folder may go: a canary beside it must survive.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "FuzzMedium.h"
#include "engine/ScanLogCatalogue.h"
#include "platform/AppPaths.h"

using namespace keldrin;

namespace {

std::filesystem::path Canary() {
    return fuzz::UseScratchHome() / "canary" / "keep";
}

void WriteConfig(const uint8_t* data, size_t size) {
    const std::filesystem::path folder = ScanLogFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int fd = open((folder / "config").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    std::error_code ec;
    std::filesystem::create_directories(Canary(), ec);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScanLogCatalogue::ResetForTesting();
    WriteConfig(data, size);
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    if (!catalogue) return 0;
    const std::vector<ScanLogRecord> records = catalogue->Records();
    for (size_t i = 0; i < records.size() && i < 8; ++i) {
        const ScanLogRecord& r = records[i];
        const std::string image = r.ImagePath();
        r.LogFolder();
        if (!image.empty()) {
            catalogue->FindImageRecord(image);
        } else {
            // No drive letter: the free bytes are unknown, so no host volume is asked.
            catalogue->FindVolumeRecord(r.diskNumber, r.startSector, r.sectorCount, 0,
                                        r.volumeSerial ^ uint32_t(i & 1));
        }
        catalogue->CurrentLogFolder();
    }
    catalogue->BeginNewLogFolder();
    const ScanProgress progress{1, 2, 3, 4, 5};
    catalogue->SaveScanRecord(0, 3, 2048, 4096, 0x1234, progress, catalogue->CurrentLogFolder(),
                              {});
    for (size_t i = 0; i < records.size() && i < 8; ++i) {
        catalogue->DeleteLogFolder(records[i].LogFolder());
    }
    catalogue->StepCounterBack();
    std::error_code ec;
    KELDRIN_FUZZ_CHECK(std::filesystem::is_directory(Canary(), ec));
    KELDRIN_FUZZ_CHECK(std::filesystem::is_directory(ScanLogFolder(), ec));
    return 0;
}
