// keldrin scan, list and recover: each runs its own fast scan of the source's regions through the
// factory, then asks the engines for their results; nothing here knows which engine it holds.
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/DeepCommands.h"
#include "cli/Destination.h"
#include "cli/Format.h"
#include "cli/Progress.h"
#include "cli/Source.h"
#include "cli/TypeFilter.h"
#include "engine/EngineTable.h"
#include "engine/Factory.h"
#include "engine/IFileRecoveryParse.h"
#include "engine/RecoveryNames.h"
#include "engine/ScanLogCatalogue.h"
#include "platform/Errors.h"

namespace keldrin::cli {
namespace {

constexpr uint16_t kImageNumber = 1;
// Limits the recursion depth of ListFolder; folders deeper than this are not listed.
constexpr int kMaxListDepth = 256;

// One scanned region, with the file system found by detection and the engine that owns the scan's
// results; it is moved into the caller's vector.
struct ScannedRegion {
    Region region;
    DetectedFileSystem fs = DetectedFileSystem::kNone;
    std::unique_ptr<IFileRecoveryParse> engine;
};

bool BuildFilter(const TypeOptions& types, std::string* filter, std::string* error) {
    if (!types.extensions.empty()) return FilterFromExtensions(types.extensions, filter, error);
    return FilterFromCategories(types.types, filter, error);
}

// The device is closed even when opening it failed. A region too short for the detection read is
// not reported as an error, so it still goes on to opening an engine with whatever file system
// detection gave.
int32_t DetectRegion(const Region& region, DetectedFileSystem* fs) {
    SectorDevice device;
    int32_t err = OpenRegionDevice(region, device);
    std::vector<uint8_t> head;
    bool tooShort = false;
    if (err == kErrorSuccess) {
        err = ReadDetectionBytes(device, region.startSector, region.sectorCount,
                                 region.bytesPerSector, head, &tooShort);
    }
    CloseDevice(device);
    *fs = err == kErrorSuccess ? DetectFileSystem(head.data()) : DetectedFileSystem::kNone;
    return tooShort ? kErrorSuccess : err;
}

// Resolves the source and runs a fast scan of each of its regions. Returns an exit status;
// *scanned receives the regions whose scan ended without error.
int ScanSource(const ScanOptions& options, Source* source, std::vector<ScannedRegion>* scanned) {
    // The deep-mode check comes before resolving the source, so an unavailable deep engine fails
    // before anything is opened.
    if (options.mode == "deep" && !HaveDeepEngine()) {
        PrintError("deep scans are not available yet; use --mode fast");
        return kExitFailed;
    }
    std::string error;
    if (ResolveSource(options.source, source, &error) != kErrorSuccess) {
        PrintError(error);
        return kExitFailed;
    }
    int32_t err = kErrorSuccess;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue(&err);
    if (!catalogue) {
        PrintError(ScanLogCatalogue::FailureMessage());
        return kExitFailed;
    }
    // The handler is installed before the first region is scanned, so Ctrl-C during any scan asks
    // for a cancel.
    InstallCancelHandler();
    int status = kExitOk;
    for (const Region& region : source->regions) {
        // A gap holds no file system for a fast scan to read.
        if (options.mode != "deep" && region.unallocated) continue;
        ScannedRegion result;
        result.region = region;
        // A region that cannot be read is skipped and downgrades the result to partial; the other
        // regions are still scanned.
        if ((err = DetectRegion(region, &result.fs)) != kErrorSuccess) {
            PrintError("cannot read '" + region.label + "': " + ErrorMessage(err));
            status = kExitPartly;
            continue;
        }
        const bool deep = options.mode == "deep";
        result.engine = region.isImage ? OpenImageRecovery(region.image, kImageNumber, deep)
                                       : OpenDiskRecovery(region.disk, region.startSector,
                                                          region.sectorCount, region.letter,
                                                          deep);
        if (!result.engine) {
            // A null engine with no file system (or BitLocker) is explained differently from a
            // recognised file system that has no fast engine in this build.
            if (result.fs == DetectedFileSystem::kNone ||
                result.fs == DetectedFileSystem::kBitLocker) {
                PrintError(region.label + ": no file system recognised (" +
                           FileSystemName(result.fs) + "); a fast scan needs FAT, NTFS or ext");
            } else {
                PrintError(region.label + ": " + FileSystemName(result.fs) +
                           " recognised, but this build has no fast engine for it");
            }
            status = kExitPartly;
            continue;
        }
        if (deep) {
            // The deep engine takes its own log folder, or continues an earlier scan's.
            const int deepStatus = ScanDeepRegion(*result.engine, region, options);
            // A cancel stops every remaining region; a failed deep scan drops the region, while
            // any other non-ok status keeps its results but marks the run partial.
            if (deepStatus == kExitCancelled) return kExitCancelled;
            if (deepStatus != kExitOk) {
                status = kExitPartly;
                if (deepStatus == kExitFailed) continue;
            }
            scanned->push_back(std::move(result));
            continue;
        }
        // Each fast scan starts a new log folder in the catalogue before the engine scans.
        catalogue->BeginNewLogFolder();
        ProgressBar bar("Scanning " + region.label);
        // The bar is the context of the scan-progress callback; no copy callback is set during a
        // scan.
        result.engine->SetProgressCallback(&ProgressBar::OnScanProgress, nullptr, &bar, 100);
        err = result.engine->Scan(nullptr);
        // The bar's line is closed before any message, so errors start on a fresh line.
        bar.Finish();
        if (err == kCancelCode) {
            PrintError("scan cancelled");
            return kExitCancelled;
        }
        if (err != kErrorSuccess) {
            PrintError(region.label + ": the scan failed: " + ErrorMessage(err));
            status = kExitPartly;
            continue;
        }
        scanned->push_back(std::move(result));
    }
    // For example, when every region in fast mode was a gap, nothing was scanned and nothing
    // failed, yet the result is still partial.
    if (scanned->empty() && status == kExitOk) status = kExitPartly;
    return status;
}

int32_t Search(ScannedRegion& r, const std::string& filter, std::vector<ScanEntry>* out) {
    // A zero return counts as a failure only when the engine holds results; for an empty scan, an
    // empty list is success.
    if (r.engine->SearchEntries(filter, *out) == 0 && r.engine->GetResultCount() != 0) {
        return kErrorReadFault;
    }
    return kErrorSuccess;
}

// ---- list ----

struct ListContext {
    // State shared by every level of ListFolder's recursion: the engine, the optional match set,
    // and the two output lists that text lines and JSON objects are appended to in step.
    IFileRecoveryParse* engine;
    const std::set<std::pair<uint32_t, uint32_t>>* matches;  // (origin, id); null = all
    std::vector<std::string>* lines;
    std::vector<std::string>* json;
    std::set<std::pair<uint32_t, uint64_t>> visited;  // (origin, key) of walked folders
};

// Date fields are left out when EntryDateText gives an empty string.
std::string FileLine(const ScanEntry& e) {
    std::string line = EntryName(e) + "  " + SizeText(e.size);
    std::string modified = EntryDateText(e, e.modified), created = EntryDateText(e, e.created);
    if (!modified.empty()) line += "  modified " + modified;
    if (!created.empty()) line += "  created " + created;
    line += e.contentOk ? "  content ok" : "  overwritten";
    return line;
}

// Lists a folder's children (root: folder null, keyHigh 0); a child folder's key high half is
// its depth. Returns the number of matching files below, so folders without any are left out of
// a filtered listing.
size_t ListFolder(ListContext& c, const ScanEntry* folder, uint32_t keyHigh, int depth,
                  const std::string& path) {
    std::vector<ScanEntry> children;
    int32_t err = c.engine->ListChildren(folder, keyHigh, children);
    // A folder that cannot be listed is reported, and the walk continues with whatever children
    // were returned.
    if (err != kErrorSuccess) {
        PrintError("cannot list '" + path + "': " + ErrorMessage(err));
    }
    // Two spaces per depth plus two: the root's children get 2 spaces, their children get 4.
    std::string indent(size_t(depth) * 2 + 2, ' ');
    size_t found = 0;
    for (const ScanEntry& e : children) {
        if (e.isFolder) {
            // The high half holds the child's depth and the low half its first cluster; for
            // example, keyHigh 0 and firstCluster 0x20 give 0x100000020.
            uint64_t key = (uint64_t(keyHigh + 1) << 32) | e.firstCluster;
            // Medium-controlled links: a folder met again (a cycle) is not walked twice.
            if (depth >= kMaxListDepth || !c.visited.insert({e.origin, key}).second) continue;
            // The current sizes are remembered so that the folder's own line, and everything its
            // subtree added, can be removed together.
            size_t lineAt = c.lines->size(), jsonAt = c.json->size();
            std::string childPath = path + EntryName(e) + "/";
            c.lines->push_back(indent + EntryName(e) + "/" + (e.deleted ? "  (deleted)" : ""));
            c.json->push_back(EntryJson(e, path));
            size_t below = ListFolder(c, &e, keyHigh + 1, depth + 1, childPath);
            // Only filtered listings drop folders with no matching file below; unfiltered listings
            // keep empty folders, and "found" counts files only.
            if (c.matches && below == 0) {
                c.lines->resize(lineAt);
                c.json->resize(jsonAt);
            }
            found += below;
        } else {
            // Files are matched by (origin, id), the same pair the search results were collected
            // under.
            if (c.matches && !c.matches->count({e.origin, e.id})) continue;
            c.lines->push_back(indent + FileLine(e));
            c.json->push_back(EntryJson(e, path));
            ++found;
        }
    }
    return found;
}

// The merged search of a deep scan, one line per file: origin, path, name, size, first sector
// and the content check. An empty filter lists every type.
size_t ListDeep(ScannedRegion& r, const std::string& filter, std::vector<std::string>* lines,
                std::vector<std::string>* json) {
    std::string types = filter, error;
    // An empty filter is replaced by the all-categories filter, the same one RunScan uses.
    if (types.empty()) FilterFromCategories({}, &types, &error);
    std::vector<ScanEntry> files;
    if (Search(r, types, &files) != kErrorSuccess) {
        PrintError(r.region.label + ": cannot read the scan's results");
    }
    // Image regions are counted in 512-byte sectors; disk regions use their own sector size.
    const uint32_t sectorBytes = r.region.isImage ? 512 : r.region.bytesPerSector;
    for (const ScanEntry& e : files) {
        std::string path;
        r.engine->GetEntryPath(&e, path, 4096);
        // A first sector of UINT64_MAX is printed as "?".
        const uint64_t first = FirstSectorOf(*r.engine, e, sectorBytes);
        lines->push_back("  " + std::string(EntryOriginName(e.origin)) + "  " + path +
                         EntryName(e) + "  " + SizeText(e.size) + "  sector " +
                         (first == UINT64_MAX ? std::string("?") : std::to_string(first)) +
                         (e.contentOk ? "  content ok" : "  overwritten"));
        json->push_back(EntryJson(e, path));
    }
    return files.size();
}

// ---- recover ----

struct RecoverContext {
    // Counts for a single region's recovery, updated both by OnCopyProgress and by the loop in
    // RunRecover.
    ProgressBar* bar;
    size_t processed = 0;  // files finished, with or without error
    size_t failed = 0;
    bool reported = false;  // the current entry's end was reported through the callback
};

int32_t OnCopyProgress(void* context, int32_t percent, int32_t hundred, int32_t error,
                       const char* destination) {
    auto* c = static_cast<RecoverContext*>(context);
    if (CancelRequested()) return kCancelCode;
    // A file counts as finished once its clamped percent reaches 100; any error is printed on its
    // own line after the bar is closed.
    if (ClampedPercent(percent, hundred) >= 100) {
        c->reported = true;
        ++c->processed;
        if (error != kErrorSuccess) {
            c->bar->Finish();
            std::fprintf(stderr, "failed: %s: %s\n", destination ? destination : "",
                         ErrorMessage(error).c_str());
            ++c->failed;
        }
    }
    // Passing -1 as the seconds left makes the bar show elapsed time instead.
    c->bar->Update(percent, hundred, -1, 0);
    return 0;
}

}  // namespace

int RunScan(const ScanOptions& options) {
    Source source;
    std::vector<ScannedRegion> scanned;
    int status = ScanSource(options, &source, &scanned);
    if (status == kExitFailed || status == kExitCancelled) return status;
    std::string all;
    std::string error;
    // The all-categories filter is built from an empty category list; its error text is not
    // checked.
    FilterFromCategories({}, &all, &error);
    for (ScannedRegion& r : scanned) {
        std::vector<ScanEntry> files;
        if (Search(r, all, &files) != kErrorSuccess) {
            PrintError(r.region.label + ": cannot read the scan's results");
            status = kExitPartly;
        }
        std::map<std::string, size_t> perCategory;
        for (const ScanEntry& e : files) ++perCategory[CategoryFolderName(EntryName(e))];
        const bool deep = options.mode == "deep";
        // Only a deep scan of a region with no recognised file system gets this wording; every
        // other case prints the detected name.
        const std::string fs = deep && r.fs == DetectedFileSystem::kNone
                                   ? std::string("none recognised: whole region read")
                                   : std::string(FileSystemName(r.fs));
        std::printf("%s  %s  %zu files found\n", r.region.label.c_str(), fs.c_str(),
                    files.size());
        for (const std::string& category : CategoryNames()) {
            // operator[] inserts a zero for categories with no files, so every category is
            // printed, including empty ones.
            std::printf("  %-9s %zu\n", category.c_str(), perCategory[category]);
        }
        if (deep) PrintDeepSummary(*r.engine, files);
    }
    return status;
}

int RunList(const ScanOptions& options) {
    bool filtered = !options.types.types.empty() || !options.types.extensions.empty();
    std::string filter, error;
    if (filtered && !BuildFilter(options.types, &filter, &error)) {
        PrintError(error);
        return kExitFailed;
    }
    Source source;
    std::vector<ScannedRegion> scanned;
    int status = ScanSource(options, &source, &scanned);
    if (status == kExitFailed || status == kExitCancelled) return status;

    std::string json = "{\"source\":" + JsonString(options.source) + ",\"regions\":[";
    bool firstRegion = true;
    for (ScannedRegion& r : scanned) {
        // Built per region; when a filter is given but matches nothing, the set is empty yet
        // non-null, so the fast listing shows no files.
        std::set<std::pair<uint32_t, uint32_t>> matches;
        if (filtered) {
            std::vector<ScanEntry> files;
            if (Search(r, filter, &files) != kErrorSuccess) status = kExitPartly;
            for (const ScanEntry& e : files) matches.insert({e.origin, e.id});
        }
        std::vector<std::string> lines, objects;
        size_t files = 0;
        if (options.mode == "deep") {
            files = ListDeep(r, filtered ? filter : std::string(), &lines, &objects);
        } else {
            // Each region starts with an empty visited set.
            ListContext c{r.engine.get(), filtered ? &matches : nullptr, &lines, &objects, {}};
            files = ListFolder(c, nullptr, 0, 0, "");
        }
        // JSON output is gathered across all regions and printed once after the loop; text output
        // is printed region by region.
        if (options.json) {
            json += std::string(firstRegion ? "" : ",") +
                    "{\"region\":" + JsonString(r.region.label) +
                    ",\"fileSystem\":" + JsonString(FileSystemName(r.fs)) + ",\"entries\":[";
            for (size_t i = 0; i < objects.size(); ++i) json += (i ? "," : "") + objects[i];
            json += "]}";
            firstRegion = false;
            continue;
        }
        std::printf("%s  %s  %zu files\n", r.region.label.c_str(), FileSystemName(r.fs), files);
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    }
    if (options.json) std::printf("%s]}\n", json.c_str());
    return status;
}

int RunRecover(const ScanOptions& options) {
    std::string filter, error;
    if (!BuildFilter(options.types, &filter, &error)) {
        PrintError(error);
        return kExitFailed;
    }
    std::set<OnlyItem> only;
    if (!ParseOnly(options.only, &only, &error)) {
        PrintError(error);
        return kExitFailed;
    }
    std::error_code ec;
    std::filesystem::path destination =
        std::filesystem::absolute(options.destination, ec).lexically_normal();
    // A trailing slash leaves an empty filename after normalisation, so "/x/y/" becomes "/x/y";
    // the root itself keeps its slash.
    if (destination.has_filename() == false && destination.has_parent_path() &&
        destination != destination.root_path()) {
        destination = destination.parent_path();  // drop a trailing "/"
    }
    // This covers both a failed absolute() and an empty --to argument.
    if (ec || options.destination.empty()) {
        PrintError("no destination folder given (--to DIR)");
        return kExitFailed;
    }
    // Refused before anything is read or written: the scan must not compete with writes to the
    // medium it reads, and recovered files must not overwrite the deleted data they come from.
    {
        Source source;
        if (ResolveSource(options.source, &source, &error) != kErrorSuccess) {
            PrintError(error);
            return kExitFailed;
        }
        std::string why;
        if (DestinationOnMedium(destination, source, &why)) {
            PrintError("refusing to recover into '" + destination.string() + "': " + why +
                       "; choose a folder on another drive");
            return kExitFailed;
        }
    }
    // The folder is created only after the medium check has passed and before any scan starts.
    std::filesystem::create_directories(destination, ec);
    if (ec) {
        PrintError("cannot create '" + destination.string() + "': " + ec.message());
        return kExitFailed;
    }

    Source source;
    std::vector<ScannedRegion> scanned;
    int status = ScanSource(options, &source, &scanned);
    if (status == kExitFailed || status == kExitCancelled) return status;

    // The destination's separator count is passed to every RecoverEntry call.
    const uint32_t base = CountPathSeparators(destination.string());
    size_t processed = 0, failed = 0;
    for (ScannedRegion& r : scanned) {
        std::vector<ScanEntry> entries;
        if (options.keepFolders) {
            // With keepFolders, only the root's entries are handed to RecoverEntry, and the type
            // filter is not applied.
            int32_t err = r.engine->ListChildren(nullptr, 0, entries);
            if (err != kErrorSuccess) {
                PrintError(r.region.label + ": cannot list the root: " + ErrorMessage(err));
                status = kExitPartly;
            }
        } else if (Search(r, filter, &entries) != kErrorSuccess) {
            PrintError(r.region.label + ": cannot read the scan's results");
            status = kExitPartly;
        }
        if (!options.only.empty()) {
            // Only the files named, as 'list --json' gave them.
            std::erase_if(entries, [&](const ScanEntry& e) {
                // Entries are kept only when their (region label, origin, id) appears in the
                // --only set.
                return !only.count(OnlyItem{r.region.label, e.origin, e.id});
            });
        }
        ProgressBar bar("Recovering");
        RecoverContext context{&bar};
        // Only the copy callback is set here, with this region's context.
        r.engine->SetProgressCallback(nullptr, &OnCopyProgress, &context, 100);
        for (const ScanEntry& e : entries) {
            std::string name = SafeFileName(EntryName(e));
            std::filesystem::path target =
                options.keepFolders ? destination / name
                                    : destination / CategoryFolderName(EntryName(e)) / name;
            target = MakeUniquePath(target);
            bar.SetLabel("Recovering " + name);
            // Reset before each entry so the check below can tell whether the callback already
            // counted this one.
            context.reported = false;
            int32_t err = r.engine->RecoverEntry(&e, target, base);
            if (err == kCancelCode) {
                bar.Finish();
                PrintError("recovery cancelled; files already written stay");
                return kExitCancelled;
            }
            // An entry that ended without reaching the callback still counts once.
            if (!context.reported) {
                ++context.processed;
                if (err != kErrorSuccess) {
                    bar.Finish();
                    std::fprintf(stderr, "failed: %s: %s\n", target.c_str(),
                                 ErrorMessage(err).c_str());
                    ++context.failed;
                }
            }
        }
        bar.Finish();
        processed += context.processed;
        failed += context.failed;
    }
    // Recovered files are the processed ones minus the failures, summed over all regions.
    std::printf("%zu files recovered into %s", processed - failed, destination.c_str());
    if (failed > 0) std::printf(", %zu failed", failed);
    std::printf("\n");
    // Any failed file downgrades an otherwise successful run to partial.
    if (failed > 0 && status == kExitOk) status = kExitPartly;
    return status;
}

}  // namespace keldrin::cli
