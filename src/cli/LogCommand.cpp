// keldrin log show: a look inside a scan log, read through the store as the engines read it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Format.h"
#include "cli/TypeFilter.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"

namespace keldrin::cli {
namespace {

// Extensions take precedence: when both extensions and types are given, the types are ignored and
// the filter comes from the extensions alone.
bool BuildFilter(const TypeOptions& types, std::string* filter, std::string* error) {
    if (!types.extensions.empty()) return FilterFromExtensions(types.extensions, filter, error);
    return FilterFromCategories(types.types, filter, error);
}

// "A/B/" from the folders above the entry.
std::string AncestorPath(ScanStore& store, const ScanEntry& entry) {
    std::vector<ScanEntry> ancestors;
    // If the ancestors cannot be listed, the entry is shown with no path prefix rather than
    // failing the command.
    if (store.ListEntryAncestors(&entry, ancestors) != kErrorSuccess) return {};
    std::string path;
    // The list is walked from its last element to its first, and each name gets a trailing slash
    // so the entry's own name can be appended directly; for example, ancestors listed as [B, A]
    // give "A/B/".
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) path += EntryName(*it) + "/";
    return path;
}

}  // namespace

int RunLogShow(const std::string& log, const TypeOptions& types, bool json) {
    std::error_code ec;
    std::filesystem::path path(log);
    // A relative name that does not exist from the working directory is looked up in the scan log
    // folder instead, so "scan1.log" becomes ScanLogFolder()/"scan1.log"; the error_code overloads
    // keep all these calls from throwing.
    if (path.is_relative() && !std::filesystem::exists(path, ec)) path = ScanLogFolder() / path;
    // Made absolute and normalised so that parent_path() below names the log's real folder, for
    // example when the argument was "./x/../scan1.log".
    path = std::filesystem::absolute(path, ec).lexically_normal();
    // A missing path and a directory both end here, and both are reported as file-not-found.
    if (!std::filesystem::is_regular_file(path, ec)) {
        PrintError("no scan log at '" + log + "': " + ErrorMessage(kErrorFileNotFound));
        return kExitFailed;
    }
    bool filtered = !types.types.empty() || !types.extensions.empty();
    std::string filter, error;
    if (filtered && !BuildFilter(types, &filter, &error)) {
        PrintError(error);
        return kExitFailed;
    }
    int32_t err = kErrorSuccess;
    // Only the pointer is checked; the message comes from FailureMessage(), not from err.
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue(&err);
    if (!catalogue) {
        PrintError(ScanLogCatalogue::FailureMessage());
        return kExitFailed;
    }
    // The catalogue must be set to the log's own folder before the store is opened, because
    // OpenStore below is given only the file name.
    if (catalogue->UseLogFolder(path.parent_path()) != kErrorSuccess) {
        PrintError("'" + log + "' is not a scan log below " + catalogue->Folder().string());
        return kExitFailed;
    }
    ScanStore store;
    err = store.OpenStore(path.filename().string());
    if (err != kErrorSuccess) {
        PrintError("cannot open scan log '" + log + "': " + ErrorMessage(err));
        return kExitFailed;
    }
    // The total comes from the file size divided by the record size, not from the store; for
    // example, a file of 10 records gives 10, and a trailing partial record is dropped by the
    // integer division.
    uint64_t count = std::filesystem::file_size(path, ec) / sizeof(ScanEntry);

    std::vector<ScanEntry> entries;
    if (filtered) {
        // A zero return from FilterEntries is reported as a read failure, so a filter that matches
        // nothing also ends with kExitFailed.
        if (store.FilterEntries(filter, entries) == 0) {
            PrintError("cannot read scan log '" + log + "'");
            return kExitFailed;
        }
    } else if ((err = store.ListStoreChildren(0, entries)) != kErrorSuccess) {
        PrintError("cannot read scan log '" + log + "': " + ErrorMessage(err));
        return kExitFailed;
    }

    // "listing" tells a reader which of the two lists follows; ancestor paths are added only for
    // filtered results, because root children have none.
    if (json) {
        std::string out =
            "{\"log\":" + JsonString(path.string()) + ",\"count\":" + std::to_string(count) +
            ",\"listing\":" + JsonString(filtered ? "filter" : "root") + ",\"entries\":[";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i) out += ",";
            out += EntryJson(entries[i], filtered ? AncestorPath(store, entries[i]) : "");
        }
        std::printf("%s]}\n", out.c_str());
        return kExitOk;
    }
    std::printf("%s\n%llu entries\n", path.string().c_str(), (unsigned long long)count);
    // "count" is every record in the file, while this line counts only the entries listed below,
    // so the two numbers usually differ.
    std::printf(filtered ? "%zu matching files:\n" : "%zu in the root:\n", entries.size());
    for (const ScanEntry& e : entries) {
        std::string name = (filtered ? AncestorPath(store, e) : "") + EntryName(e);
        // Folders show only their deleted mark; files show size, modification date and an
        // overwritten mark when their content check failed.
        if (e.isFolder) {
            std::printf("  %s/%s\n", name.c_str(), e.deleted ? "  (deleted)" : "");
        } else {
            std::printf("  %s  %s  %s%s\n", name.c_str(), SizeText(e.size).c_str(),
                        EntryDateText(e, e.modified).c_str(), e.contentOk ? "" : "  (overwritten)");
        }
    }
    return kExitOk;
}

}  // namespace keldrin::cli
