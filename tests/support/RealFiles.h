// Files of every format a Debian tool can make, made at test time, with what the signature table
// and the size rules make of each: shared by the identification and the carving tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace keldrin::test {

// What carving the file out of an image gives (first sector identified, length estimated,
// entry recovered).
enum class Carve {
    kExact,          // byte-identical: a header field, a structure or an end marker gives its end
    kPaddedEnd,      // exact when zeros follow its end marker to the sector end; with other
                     // bytes after the marker the marker is no end and it runs to the next file
    kStructureEnd,   // exact whatever follows it: the rule follows the file's structure to its end
    kToNextFile,     // no end of its own for the rule: it runs on to the next recognised file
    kNotRecognised,  // the table does not recognise its first sector
};

struct RealFile {
    const char* name;
    const char* tool;       // the row is skipped when it is missing
    const char* command;    // run in a fresh folder; makes "out"
    const char* extension;  // the name the file gets, "" when the table does not recognise it
    const char* startsWith = nullptr;  // hex of the first bytes, where they are the point
    Carve carve = Carve::kExact;
    const char* needsFile = nullptr;  // a file the command copies; the row is skipped without it
};

// Test names and messages show the row by its name.
inline void PrintTo(const RealFile& file, std::ostream* out) {
    *out << file.name;
}

std::span<const RealFile> RealFiles();

// True when the row's tool and shipped file are there.
bool CanMake(const RealFile& file, std::string* why);
// Runs the row's command in folder (made fresh) and reads "out". Empty with *error set when the
// command fails.
std::vector<uint8_t> MakeRealFile(const RealFile& file, const std::filesystem::path& folder,
                                  std::string* error);

}  // namespace keldrin::test
