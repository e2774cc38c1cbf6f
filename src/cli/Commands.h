// The keldrin commands. Each returns the process's exit status: 0 success, 1 partly done (some
// files failed, or nothing could be scanned), 2 a source, destination or log that cannot be used,
// 130 cancelled with Ctrl-C. Results go to standard output, errors to standard error.
#pragma once

#include <string>
#include <vector>

namespace keldrin::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitPartly = 1;
inline constexpr int kExitFailed = 2;
inline constexpr int kExitCancelled = 130;

struct TypeOptions {
    std::vector<std::string> types;       // --types photo,audio,...
    std::vector<std::string> extensions;  // --ext jpg,png
};

int RunDetect(const std::string& source);
// The disk list: removable disks (every disk with all) with their volumes and gaps.
int RunDisks(bool all, bool json);
int RunLogShow(const std::string& log, const TypeOptions& types, bool json);
// The deep scans on record, and forgetting one (its number in the list, or its folder).
int RunLogList(bool json);
int RunLogForget(const std::string& which);

struct ScanOptions {
    std::string mode = "fast";
    std::string source;
    TypeOptions types;
    bool json = false;         // list
    std::string destination;   // recover
    bool keepFolders = false;  // recover
    bool restart = false;      // deep: discard an earlier scan of the region
    bool whole = false;        // deep: sweep the whole region, in use or not
    std::vector<std::string> only;  // recover, deep: REGION:ORIGIN:ID items of list --json
};

int RunScan(const ScanOptions& options);
int RunList(const ScanOptions& options);
int RunRecover(const ScanOptions& options);

// Copies SOURCE (a disk, a disk region or an image) into FILE.img, continuing from FILE.img.map
// when it exists. 1 when some sectors could not be read.
int RunImage(const std::string& source, const std::string& destination, bool restart);

// Prints "keldrin: <message>" on standard error.
void PrintError(const std::string& message);

}  // namespace keldrin::cli
