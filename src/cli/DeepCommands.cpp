// The deep mode of scan, list and recover, and keldrin log list / forget: the deep-scan engine
// continues an earlier scan of the same region on its own; here it is told the user's choices
// (--restart, --whole), shown its progress, and its summary and selections are printed.
#include "cli/DeepCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>

#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/Progress.h"
#include "deep/CProfessionalRecovery.h"
#include "deep/DeepState.h"
#include "engine/RecoveryNames.h"
#include "engine/ScanLogCatalogue.h"
#include "platform/Errors.h"

namespace keldrin::cli {
namespace {

// Decimal megabytes with one decimal place, so 1,500,000 bytes prints as "1.5 MB".
std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

// A total of zero prints as "100.0 %" rather than dividing by zero; 512 done of 1024 prints as
// "50.0 %".
std::string PercentText(uint64_t done, uint64_t total) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%",
                  total ? 100.0 * double(done) / double(total) : 100.0);
    return text;
}

// The progress line of a deep scan: the phase, bytes done of the total and the read rate in the
// bar's label, percent, files and time left in the bar itself.
struct DeepProgress {
    ProgressBar bar;
    std::string label;
    // Bytes per sector, used to turn the engine's sector counts into bytes for the label.
    uint32_t sectorBytes;
    // The time and sector count at the first sweep report, so the rate counts only sectors swept
    // in this run and not those done before a continued scan.
    std::chrono::steady_clock::time_point sweepStart{};
    uint64_t firstDone = 0;
    // Set on the first sweep report and never cleared, so the label never returns to the
    // file-system text.
    bool sweeping = false;

    // The engine's progress hook (context: this DeepProgress). A report with a nonzero total and a
    // scale of 90 gets the sweeping label; other reports change the label only before sweeping
    // began. Drawing and the value returned to the engine come from the bar's own handler.
    static int32_t Callback(void* context, int32_t units, int32_t scale, int32_t secondsLeft,
                            uint64_t done, uint64_t total, uint64_t files, int32_t reserved) {
        auto* p = static_cast<DeepProgress*>(context);
        if (total != 0 && scale == 90) {
            const auto now = std::chrono::steady_clock::now();
            // The first sweep report fixes the baseline for the rate.
            if (!p->sweeping) {
                p->sweeping = true;
                p->sweepStart = now;
                p->firstDone = done;
            }
            const double seconds = std::chrono::duration<double>(now - p->sweepStart).count();
            // The min keeps the subtraction from wrapping if done is below the baseline. With a
            // baseline of 1000 sectors, done 3000 and 512-byte sectors, this gives 1,024,000
            // bytes; over 2 seconds the label shows "1.0 MB/s".
            const uint64_t bytes = (done - std::min(done, p->firstDone)) * p->sectorBytes;
            std::string text = "Sweeping " + p->label + "  " + Megabytes(done * p->sectorBytes) +
                               " of " + Megabytes(total * p->sectorBytes);
            // No rate is shown during the first second, when the interval is too short to measure.
            if (seconds >= 1) text += "  " + Megabytes(uint64_t(double(bytes) / seconds)) + "/s";
            p->bar.SetLabel(text);
        } else if (!p->sweeping) {
            p->bar.SetLabel("Scanning the file system of " + p->label);
        }
        // Percent, files and time left are drawn by the bar from the same report.
        return ProgressBar::OnScanProgress(&p->bar, units, scale, secondsLeft, done, total, files,
                                           reserved);
    }
};

// Both fast origins share the name "metadata". Unknown origins become "other", which
// PrintDeepSummary counts but does not print.
const char* OriginName(uint32_t origin) {
    switch (origin) {
        case kOriginFastNtfs:
        case kOriginFastFat:
            return "metadata";
        case kOriginDeepFat:
            return "lost folders";
        case kOriginDeepNtfs:
            return "MFT records";
        case kOriginSignature:
            return "carved";
        default:
            return "other";
    }
}

}  // namespace

// Works only when the engine is a CProfessionalRecovery; any other engine gives kExitFailed. The
// whole-region choice and the restart are applied before Scan, which continues whatever earlier
// scan is still found. The earlier-scan check runs again after the restart, so the notice
// describes the scan that will actually run.
int ScanDeepRegion(IFileRecoveryParse& engine, const Region& region, const ScanOptions& options) {
    auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
    if (deep == nullptr) {
        PrintError(region.label + ": the factory gave no deep-scan engine");
        return kExitFailed;
    }
    deep->SetWholeRegion(options.whole);
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    if (options.restart && deep->EarlierScanFound()) {
        // The folder is taken before the earlier scan is cleared; it is then dropped from the
        // catalogue. Without a catalogue, only the engine's state is cleared.
        const std::filesystem::path folder = *deep->EarlierScanFolder();
        deep->ClearEarlierScan();
        if (catalogue) catalogue->DeleteLogFolder(folder);
    }
    if (deep->EarlierScanFound()) {
        const ScanProgress& p = deep->EarlierRecord().progress;
        // A recorded region length of zero is treated as a finished scan whose results are reused;
        // RunLogList reads it the same way.
        if (p.regionLength == 0) {
            std::fprintf(stderr, "%s: using the finished deep scan in %s\n", region.label.c_str(),
                         deep->EarlierScanFolder()->c_str());
        } else {
            std::fprintf(stderr,
                         "%s: continuing the earlier deep scan in %s (--restart starts anew)\n",
                         region.label.c_str(), deep->EarlierScanFolder()->c_str());
        }
    }
    // Images are counted in 512-byte sectors, disks in their own sector size.
    DeepProgress progress{ProgressBar("Deep scan " + region.label), region.label,
                          region.isImage ? 512u : region.bytesPerSector};
    // The callback points at the local progress object, so it is removed again once Scan returns.
    deep->SetProgressCallback(&DeepProgress::Callback, nullptr, &progress, 100);
    const int32_t err = deep->Scan(nullptr);
    progress.bar.Finish();
    deep->SetProgressCallback(nullptr, nullptr, nullptr, 100);
    const DeepScanReport& report = deep->Report();
    // For example, 1,000,000 of 4,000,000 sectors at 512 bytes gives "25.0 % (512.0 MB of 2048.0
    // MB)".
    const std::string howFar = PercentText(report.sectorsScanned, report.sectorsTotal) + " (" +
                               Megabytes(report.sectorsScanned * progress.sectorBytes) + " of " +
                               Megabytes(report.sectorsTotal * progress.sectorBytes) + ")";
    // On cancel, the message gives the stop position; running the same command again continues
    // from there.
    if (err == kCancelCode) {
        std::fprintf(stderr,
                     "keldrin: deep scan of %s stopped at %s; run the same command again to "
                     "continue it\n",
                     region.label.c_str(), howFar.c_str());
        return kExitCancelled;
    }
    // A vanished device counts as partly done (exit 1), not as a failure.
    if (err == kErrorNotReady) {
        PrintError(region.label + ": the device is gone; the deep scan stopped at " + howFar +
                   "; run the same command again to continue it");
        return kExitPartly;
    }
    if (err != kErrorSuccess) {
        PrintError(region.label + ": the deep scan failed: " + ErrorMessage(err));
        return kExitFailed;
    }
    // Errors of the file-system phase and of rebuilding lost folders are only reported; the scan
    // still returns kExitOk.
    if (report.fastPhaseError != kErrorSuccess) {
        PrintError(region.label + ": the file-system scan failed (" +
                   ErrorMessage(report.fastPhaseError) + "); its partial results are kept");
    }
    if (report.finishError != kErrorSuccess) {
        PrintError(region.label +
                   ": some lost folders could not be rebuilt: " + ErrorMessage(report.finishError));
    }
    return kExitOk;
}

// Prints nothing for a non-deep engine. The four named origins are always printed, with 0 when
// absent, because operator[] inserts a zero count.
void PrintDeepSummary(IFileRecoveryParse& engine, const std::vector<ScanEntry>& files) {
    auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
    if (deep == nullptr) return;
    std::map<std::string, size_t> perOrigin;
    for (const ScanEntry& e : files) ++perOrigin[OriginName(e.origin)];
    for (const char* origin : {"metadata", "lost folders", "MFT records", "carved"}) {
        std::printf("  %-13s %zu\n", origin, perOrigin[origin]);
    }
    const DeepScanReport& report = deep->Report();
    if (!report.usedAllocationMap) std::printf("  whole region read\n");
    std::printf("  unreadable sectors %" PRIu64 "\n", report.unreadableSectors);
    std::printf("  log folder %s\n", report.logFolder.c_str());
}

// The byte offset is divided down to whole sectors: byte 1,049,088 with 512-byte sectors is sector
// 2049. Unknown offsets, a non-deep engine or a zero sector size give UINT64_MAX.
uint64_t FirstSectorOf(IFileRecoveryParse& engine, const ScanEntry& entry, uint32_t sectorBytes) {
    auto* deep = dynamic_cast<CProfessionalRecovery*>(&engine);
    if (deep == nullptr || sectorBytes == 0) return UINT64_MAX;
    const uint64_t byte = deep->FirstDataByte(entry);
    return byte == UINT64_MAX ? byte : byte / sectorBytes;
}

const char* EntryOriginName(uint32_t origin) {
    return OriginName(origin);
}

// Parses each item from the right, so "disk:1:2048:4096:3:17" gives region "disk:1:2048:4096",
// origin 3 and id 17. %n makes sure the whole tail was read, so "3:17x" is rejected. Parsing stops
// at the first bad item and leaves the earlier items in out. The set merges duplicates.
bool ParseOnly(const std::vector<std::string>& items, std::set<OnlyItem>* out, std::string* error) {
    for (const std::string& item : items) {
        // REGION may hold ':' itself ("disk:1:2048:4096"): origin and id are the last two fields.
        const size_t idAt = item.rfind(':');
        const size_t originAt =
            idAt == std::string::npos || idAt == 0 ? std::string::npos : item.rfind(':', idAt - 1);
        unsigned origin = 0, id = 0;
        int used = 0;
        // originAt == 0 rejects an item with an empty region, such as ":3:17".
        if (originAt == std::string::npos || originAt == 0 ||
            std::sscanf(item.c_str() + originAt + 1, "%u:%u%n", &origin, &id, &used) != 2 ||
            size_t(used) != item.size() - originAt - 1) {
            *error =
                "--only wants REGION:ORIGIN:ID as 'list --json' prints them, not '" + item + "'";
            return false;
        }
        out->insert({item.substr(0, originAt), origin, id});
    }
    return true;
}

// Numbers the records from 1 in catalogue order; RunLogForget accepts the same numbers. The JSON
// array is built whole and printed at the end, so an empty catalogue prints "[]" in JSON mode and
// nothing as text.
int RunLogList(bool json) {
    int32_t err = kErrorSuccess;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue(&err);
    if (!catalogue) {
        PrintError(ScanLogCatalogue::FailureMessage());
        return kExitFailed;
    }
    std::string out = "[";
    size_t index = 0;
    for (const ScanLogRecord& r : catalogue->Records()) {
        ++index;
        const std::string folder = r.LogFolder();
        // Disk records are shown in the SOURCE form disk:N:START:COUNT that the other commands
        // take.
        std::string source = r.ImagePath();
        if (source.empty()) {
            source = "disk:" + std::to_string(r.diskNumber) + ":" + std::to_string(r.startSector) +
                     ":" + std::to_string(r.sectorCount);
        }
        DeepStateFile state;
        const bool haveState = ReadDeepState(folder, &state) == kErrorSuccess;
        // The total from the state file wins when it is nonzero; the min keeps the percentage at
        // or below 100.
        const uint64_t total = haveState && state.sectorsTotal ? state.sectorsTotal : r.sectorCount;
        const std::string percent =
            r.progress.regionLength == 0
                ? std::string("100.0 %")
                : PercentText(std::min(r.progress.sectorsScanned, total), total);
        // The date is the log folder's last modification time in local time, left empty when stat
        // fails.
        std::string date;
        struct stat st {};
        if (stat(folder.c_str(), &st) == 0) {
            std::tm tm{};
            localtime_r(&st.st_mtime, &tm);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
            date = text;
        }
        if (json) {
            out += std::string(index > 1 ? "," : "") + "{\"number\":" + std::to_string(index) +
                   ",\"source\":" + JsonString(source) + ",\"percent\":" + JsonString(percent) +
                   ",\"finished\":" + (r.progress.regionLength == 0 ? "true" : "false") +
                   ",\"date\":" + JsonString(date) + ",\"folder\":" + JsonString(folder) + "}";
        } else {
            std::printf("%zu  %s  %s  %s  %s\n", index, source.c_str(), percent.c_str(),
                        date.c_str(), folder.c_str());
        }
    }
    if (json) std::printf("%s]\n", out.c_str());
    return kExitOk;
}

int RunLogForget(const std::string& which) {
    int32_t err = kErrorSuccess;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue(&err);
    if (!catalogue) {
        PrintError(ScanLogCatalogue::FailureMessage());
        return kExitFailed;
    }
    // A number from 'log list', or the folder itself.
    std::filesystem::path folder;
    const auto& records = catalogue->Records();
    char* end = nullptr;
    const unsigned long number = std::strtoul(which.c_str(), &end, 10);
    // The number branch applies only when all of the text is digits and within 1..size, so "0",
    // "2x" or "9" with 3 records fall through to matching by folder.
    if (!which.empty() && end && *end == 0 && number >= 1 && number <= records.size()) {
        folder = records[number - 1].LogFolder();
    } else {
        // equivalent matches other spellings of the same folder; with an error_code, a path that
        // does not exist simply fails to match instead of throwing. The last matching record wins.
        for (const ScanLogRecord& r : records) {
            std::error_code ec;
            if (std::filesystem::equivalent(r.LogFolder(), which, ec)) folder = r.LogFolder();
        }
    }
    if (folder.empty()) {
        PrintError("no scan on record as '" + which + "'; 'keldrin log list' shows them");
        return kExitFailed;
    }
    err = catalogue->ForgetLogFolder(folder);
    if (err != kErrorSuccess) {
        PrintError("cannot forget " + folder.string() + ": " + ErrorMessage(err));
        return kExitFailed;
    }
    std::printf("forgot the scan in %s\n", folder.c_str());
    return kExitOk;
}

}  // namespace keldrin::cli
