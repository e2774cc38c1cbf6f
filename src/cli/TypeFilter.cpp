/*
 * Builds the '|'-separated filter string that scan stores search by. It is made either from
 * category names, through the type lists, or from user extensions turned into "*.ext" patterns.
 * Both builders clear *filter first and stop at the first bad item, with a sentence in *error.
 */
#include "cli/TypeFilter.h"

#include "engine/ScanStore.h"
#include "platform/Text.h"

namespace keldrin::cli {
namespace {

// Unknown names give nullptr, which the caller reports as an error.
const char* ListOf(const std::string& category) {
    if (category == "photo") return kImageTypes;
    if (category == "audio") return kAudioTypes;
    if (category == "video") return kVideoTypes;
    if (category == "document") return kDocumentTypes;
    if (category == "archive") return kArchiveTypes;
    if (category == "others") return ".other";
    return nullptr;
}

// Adds the separator only between parts, so "a" then "b" gives "a|b".
void Append(std::string* filter, const std::string& part) {
    if (!filter->empty()) *filter += "|";
    *filter += part;
}

}  // namespace

const std::vector<std::string>& CategoryNames() {
    static const std::vector<std::string> kNames = {"photo",    "audio",   "video",
                                                    "document", "archive", "others"};
    return kNames;
}

bool FilterFromCategories(const std::vector<std::string>& categories, std::string* filter,
                          std::string* error) {
    filter->clear();
    // An empty choice means every category, in CategoryNames order.
    const std::vector<std::string>& chosen = categories.empty() ? CategoryNames() : categories;
    for (const std::string& raw : chosen) {
        // Matching ignores ASCII case, so "Photo" works; the error message still echoes what was
        // typed.
        std::string name = AsciiLower(raw);
        const char* list = ListOf(name);
        if (!list) {
            *error = "unknown file type '" + raw + "' (use photo, audio, video, document, " +
                     "archive or others)";
            return false;
        }
        Append(filter, list);
    }
    return true;
}

bool FilterFromExtensions(const std::vector<std::string>& extensions, std::string* filter,
                          std::string* error) {
    filter->clear();
    for (const std::string& raw : extensions) {
        std::string ext = AsciiLower(raw);
        // "*.JPG", ".jpg" and "jpg" all become "jpg", then "*.jpg".
        if (ext.rfind("*.", 0) == 0)
            ext.erase(0, 2);
        else if (ext.rfind('.', 0) == 0)
            ext.erase(0, 1);
        bool plain = !ext.empty();
        // Rejects an empty result and any '|', '*', '.' or '/', so "tar.gz" fails; a '|' would
        // otherwise split the filter.
        for (char c : ext) plain = plain && c != '|' && c != '*' && c != '.' && c != '/';
        if (!plain) {
            *error = "not a file extension: '" + raw + "'";
            return false;
        }
        Append(filter, "*." + ext);
    }
    // Unlike categories, an empty extension list is an error rather than "all".
    if (filter->empty()) {
        *error = "no file extension given";
        return false;
    }
    return true;
}

}  // namespace keldrin::cli
