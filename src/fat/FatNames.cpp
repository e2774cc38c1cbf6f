/*
 * Decodes the names of FAT directory entries for the scans. LongNameCollector gathers long-name
 * parts, which come last part first, into a buffer filled backward from its end, and EntryName
 * prefers that name over the 8.3 name. FitToNameField trims a name to a record field but keeps its
 * extension. FirstCharEvidence turns a folder's entries into pattern keys so that
 * DecodeShortNameRestored can put back the first byte a deleted 8.3 entry lost. A later entry can
 * turn a pattern into a conflict, so the evidence should be filled from the whole folder before
 * FirstByteOf is asked.
 */
#include "fat/FatNames.h"

#include <cstring>
#include <string_view>

#include "platform/Text.h"

namespace keldrin {
namespace {

// The pattern key of an 8.3 name, or empty when the entry has none (a blank name).
std::string PatternKey(const uint8_t* e) {
    // Trailing spaces are padding of the 8-byte stem: "IMG_0003" gives 8 and "AB      " gives 2.
    size_t length = 8;
    while (length > 0 && e[length - 1] == ' ') --length;
    // The first byte is left out of the key, so a stem of 0 or 1 characters has nothing to
    // compare.
    if (length < 2) return {};
    std::string key;
    key.reserve(16);
    // The length is at most 8, so it is a single digit.
    key.push_back(char('0' + length));
    // The text starts after the first byte, which a deleted entry has lost, and stops at the first
    // digit; "IMG_0003" and "IMG_0017" therefore share "MG_".
    size_t i = 1;
    while (i < length && !(e[i] >= '0' && e[i] <= '9')) key.push_back(char(e[i++]));
    key.push_back('/');
    // The three extension bytes go in raw, padding spaces included, and 'd' or 'f' keeps folders
    // and files apart: "IMG_0003.JPG" as a file gives "8MG_/JPGf".
    key.append(reinterpret_cast<const char*>(e + dirent::kExtension), 3);
    key.push_back((e[dirent::kAttributes] & kAttrFolder) ? 'd' : 'f');
    return key;
}

bool CanBeginShortName(uint8_t b) {
    // A byte refused here gives no evidence at all: control bytes and space, the deleted mark,
    // lowercase letters and the listed punctuation.
    if (b <= 0x20 || b == kDeletedMark) return false;
    if (b >= 'a' && b <= 'z') return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", b) == nullptr;
}

}  // namespace

bool LongNameCollector::Add(const uint8_t* part) {
    if (parts_ >= kMaxParts) return false;
    // Each part moves index_ back by one part's width, so units_ + index_ always reads the parts
    // in name order.
    index_ -= kLongNamePartUnits;
    CopyLongNamePart(part, units_ + index_);
    ++parts_;
    // Byte 13 is the checksum and byte 0 the ordinal; both are kept from the latest part.
    checksum_ = part[13];
    ordinal_ = part[0];
    return true;
}

std::string LongNameCollector::Name() const {
    if (parts_ == 0) return {};
    // Reads from index_ to the end of the buffer, which is parts_ times kLongNamePartUnits units.
    return LongNameToUtf8(units_ + index_, kLongNameUnits - index_);
}

std::string EntryName(const LongNameCollector& longName, const uint8_t* e, bool folder) {
    if (longName.Pending()) {
        std::string name = longName.Name();
        if (!name.empty()) return name;
    }
    return DecodeShortName(e, folder);
}

std::string FitToNameField(const std::string& name, size_t capacity) {
    // One byte is kept for the terminator.
    const size_t room = capacity - 1;  // the terminator
    if (name.size() <= room) return name;
    const std::string_view ext = ExtensionOf(name);
    // When the dot and extension would take more than half the room, the name is cut plainly.
    // Example: room 63 and "jpeg" give a tail of 5, at most 31, so the stem is cut to 58 bytes and
    // ".jpeg" is appended.
    if (ext.empty() || ext.size() + 1 > room / 2) return std::string(CutAtCharBoundary(name, room));
    const size_t tail = ext.size() + 1;
    std::string out(
        CutAtCharBoundary(std::string_view(name).substr(0, name.size() - tail), room - tail));
    out.append(name, name.size() - tail, tail);
    return out;
}

void FirstCharEvidence::Add(const uint8_t* e, uint8_t first) {
    if (!CanBeginShortName(first)) return;
    std::string key = PatternKey(e);
    if (key.empty()) return;
    auto [it, fresh] = patterns_.try_emplace(std::move(key));
    // The first character seen fixes the slot; any different one later sets conflict, which is
    // never cleared.
    if (fresh) {
        it->second.first = first;
    } else if (it->second.first != first) {
        it->second.conflict = true;
    }
}

void FirstCharEvidence::AddLive(const uint8_t* e) {
    Add(e, e[0]);
}

void FirstCharEvidence::AddDeletedWithLongName(const uint8_t* e, const std::string& longName) {
    if (longName.empty()) return;
    uint8_t c = uint8_t(longName[0]);
    // 8.3 names hold uppercase, so an ASCII lowercase letter is raised before it is compared.
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    if (c >= 0x80) return;  // the short name's first byte is then a code-page character
    Add(e, c);
}

void FirstCharEvidence::AddEntry(const uint8_t* e, const std::string& longName) {
    const uint8_t attr = Attributes(e);
    // Long-name parts, volume labels and dot entries give no evidence.
    if (attr == kAttrLongName || (attr & kAttrVolumeLabel) != 0 || e[0] == '.') return;
    if (IsDeleted(e)) {
        AddDeletedWithLongName(e, longName);
    } else if (e[0] != 0x05) {  // 0x05 stands for a first byte 0xE5
        AddLive(e);
    }
}

uint8_t FirstCharEvidence::FirstByteOf(const uint8_t* e) const {
    // Only a deleted entry is looked up; 0 means the folder does not tell.
    if (!IsDeleted(e) || patterns_.empty()) return 0;
    auto it = patterns_.find(PatternKey(e));
    if (it == patterns_.end() || it->second.conflict) return 0;
    return it->second.first;
}

std::string DecodeShortNameRestored(const uint8_t* e, bool folder,
                                    const FirstCharEvidence& evidence) {
    const uint8_t first = evidence.FirstByteOf(e);
    if (first == 0) return DecodeShortName(e, folder);
    uint8_t copy[kDirEntrySize];
    // A copy is changed, so the caller's entry bytes stay as read.
    std::memcpy(copy, e, kDirEntrySize);
    copy[0] = first;
    return DecodeShortName(copy, folder);
}

}  // namespace keldrin
