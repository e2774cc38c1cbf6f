// Finds the places in C++ sources that open a file for writing: every statement naming a POSIX
// write, create, truncate or append flag (in an open call or in the flags handed to one), creat,
// fopen with a writing mode, write streams, Qt files opened to write, temporary files, and calls
// of the copy writers' own opener. Also finds every open by name, reads included, for the list
// that keeps a scanned medium behind OpenMediumReadOnly.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace keldrin::test {

struct WriteOpen {
    int line = 0;
    std::string text;  // the call, on one line
};

// The source with comments and character literals blanked (so a comment never counts), line
// breaks kept; string literals stay, as fopen's mode is one.
std::string BlankComments(const std::string& source);
std::vector<WriteOpen> FindWriteOpens(const std::string& source);
// Every .cpp and .h below root, by path relative to root, with the write opens found in it.
std::map<std::string, std::vector<WriteOpen>> FindWriteOpensBelow(
    const std::filesystem::path& root);

// Every place that opens a file by name, to read or to write: the POSIX and stdio open calls
// (not the member open of a stream or a Qt file, whose object is counted instead), file streams,
// Qt file objects, temporary files, copy_file and libblkid's own opener. OpenMediumReadOnly
// calls are not opens here: they are the one sanctioned way to a medium.
std::vector<WriteOpen> FindOpens(const std::string& source);
std::map<std::string, std::vector<WriteOpen>> FindOpensBelow(const std::filesystem::path& root);

// The source tree's src/ folder: below KELDRIN_SOURCE_DIR, else below the current folder.
std::filesystem::path SourceRoot();

// One row of an allow list of opens: a file below src/, how many opens the finder finds in it,
// and what they open (never a scanned medium).
struct AllowedOpens {
    const char* file;
    size_t opens;
    const char* what;
};

// How an allow list's failures read; each is followed by the file's opens, a line each.
struct AllowListTexts {
    const char* unlisted;  // a file with opens and no row
    const char* counted;   // what is counted ("opens"): "the <counted> of <file> changed:"
    const char* gone;      // a row whose file has none left: "<file> <gone>: drop its row"
};

// Adds a test failure for every file found without a row, every row whose count is not what
// was found, and every row whose file has no opens left.
void ExpectMatchesAllowList(const std::map<std::string, std::vector<WriteOpen>>& found,
                            std::span<const AllowedOpens> allowed, const AllowListTexts& texts);

}  // namespace keldrin::test
