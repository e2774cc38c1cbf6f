// Names of FAT directory entries as both FAT scans decode them: the long-name parts collected
// before their short entry, the short-name checksum that binds them, and the first character
// of a deleted 8.3 name restored from the other entries of its folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "fat/FatDirEntry.h"
#include "signature/SizeRulesStructure.h"  // ShortNameChecksum

namespace keldrin {

inline bool IsDotEntry(const uint8_t* e) {
    return e[0] == '.' && e[1] == ' ';
}
inline bool IsDotDotEntry(const uint8_t* e) {
    return e[0] == '.' && e[1] == '.' && e[2] == ' ';
}
// A sector (or cluster) that begins with the "." and ".." of a subfolder.
inline bool StartsWithDotEntries(const uint8_t* p) {
    return IsDotEntry(p) && IsDotDotEntry(p + kDirEntrySize);
}

// The long-name parts met since the last short entry. Parts come last part first; the buffer
// is filled from its end. At most 19 parts make a name.
class LongNameCollector {
public:
    static constexpr size_t kMaxParts = 19;
    void Reset() {
        index_ = kLongNameUnits;
        parts_ = 0;
    }
    // False when the part would be the 20th: no long name is that long.
    bool Add(const uint8_t* part);
    bool Pending() const { return parts_ != 0; }
    size_t Parts() const { return parts_; }
    // Checksum and ordinal byte of the last part added.
    uint8_t Checksum() const { return checksum_; }
    uint8_t LastOrdinalByte() const { return ordinal_; }
    // The collected name as UTF-8; empty when none was collected or it is empty.
    std::string Name() const;
    // Whether the counters agree with each other: a collector read back from a file is used only
    // when they do.
    bool IsSound() const {
        return parts_ <= kMaxParts && index_ == kLongNameUnits - parts_ * kLongNamePartUnits;
    }

private:
    // No padding: the collector is stored byte for byte with a scan's state.
    char16_t units_[kLongNameUnits] = {};
    uint64_t index_ = kLongNameUnits;
    uint64_t parts_ = 0;
    uint8_t checksum_ = 0;
    uint8_t ordinal_ = 0;
    uint8_t reserved_[6] = {};
};

// The entry's name: the long name when one was collected and is not empty, else the 8.3 name.
std::string EntryName(const LongNameCollector& longName, const uint8_t* e, bool folder);

// A name cut to the record's name field keeps its extension: the content check, the type
// filters and the category folder go by it.
std::string FitToNameField(const std::string& name, size_t capacity);

// What one folder's entries tell about the first character that the deleted mark replaced.
// Entries of one stem pattern (the 8.3 name's length, the non-digit text after its first
// character and the extension: "IMG_0003.JPG" is 8, "MG_", "JPG") that all begin with the same
// character give it to the deleted entries of that pattern; a pattern with two different first
// characters gives none.
class FirstCharEvidence {
public:
    void Clear() { patterns_.clear(); }
    // A live short entry (its first byte is the character itself).
    void AddLive(const uint8_t* e);
    // A deleted short entry whose long name survived: the long name's first character, when it
    // is one an 8.3 name can begin with.
    void AddDeletedWithLongName(const uint8_t* e, const std::string& longName);
    // Adds what an entry of a folder walk tells: live short entries and deleted ones with a
    // long name; nothing for long-name parts, labels, "." and "..".
    void AddEntry(const uint8_t* e, const std::string& longName);
    // The byte a deleted entry began with, or 0 when the folder does not tell it.
    uint8_t FirstByteOf(const uint8_t* deletedEntry) const;
    bool Empty() const { return patterns_.empty(); }

private:
    struct Slot {
        uint8_t first = 0;
        bool conflict = false;
    };
    void Add(const uint8_t* e, uint8_t first);
    std::unordered_map<std::string, Slot> patterns_;
};

// The 8.3 name of an entry; a deleted one gets the first character its folder tells, else '!'.
std::string DecodeShortNameRestored(const uint8_t* e, bool folder,
                                    const FirstCharEvidence& evidence);

}  // namespace keldrin
