#include "signature/formats/CompoundDocument.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

namespace {

constexpr int32_t kTypeWord = 0;
constexpr int32_t kTypeOle = 2;
constexpr int32_t kTypeExcel = 3;
constexpr int32_t kTypePowerPoint = 5;

constexpr int32_t kDirectoryEntrySize = 128;
constexpr int32_t kRootClassIdOffset = 80;  // the root entry's class id within the sector
constexpr int32_t kFirstDirectorySectorOffset = 48;

// Compares the first n UTF-16LE units of a directory entry name with ASCII text, ignoring case.
bool NameStartsWith(const uint8_t* entry, const char* text, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t unit = Le16(entry + 2 * i);
        if (unit > 0x7F) return false;
        if (AsciiLowerChar(char(unit)) != AsciiLowerChar(text[i])) return false;
    }
    return true;
}

int32_t TypeFromRootClassId(const uint8_t* directory) {
    const uint8_t* id = directory + kRootClassIdOffset;
    const uint32_t a = Le32(id), b = Le32(id + 4), c = Le32(id + 8), d = Le32(id + 12);
    // {00020906-0000-0000-C000-000000000046}: Word document.
    if (a == 0x00020906 && b == 0 && c == 0xC0 && d == 0x46000000) return kTypeWord;
    // {00020820-...} and {00020810-...}: Excel workbook.
    if ((a == 0x00020820 || a == 0x00020810) && b == 0 && c == 0xC0 && d == 0x46000000) {
        return kTypeExcel;
    }
    // {64818D10-4F9B-11CF-86EA-00AA00B929E8}: PowerPoint presentation.
    if (a == 0x64818D10 && b == 0x11CF4F9B && c == 0xAA00EA86 && d == 0xE829B900) {
        return kTypePowerPoint;
    }
    return kNoMatchType;
}

constexpr uint32_t kMaxFileSectorSize = 4096;

// The compound file's own sector size from its header's sector shift: 512 or 4096 bytes. A
// header too short or with another shift is taken for the common 512-byte kind.
uint32_t FileSectorSize(const uint8_t* header, int32_t headerLength) {
    if (header == nullptr || headerLength < 32) return 512;
    return Le16(header + 30) == 12 ? 4096 : 512;
}

// Reads sector n of the compound file whose header begins at device sector start: the
// fileSectorSize bytes at byte fileSectorSize × (n + 1) from the header, whatever device sectors
// hold them. The file's sectors are counted in its own size, not the device's: a 512-byte
// compound sector is an eighth of a 4096-byte device sector, and a 4096-byte one spans eight
// 512-byte device sectors.
bool ReadFileSector(uint64_t start, uint32_t fileSectorSize, uint32_t n, uint8_t* out) {
    const SignatureContext& context = GetSignatureContext();
    const int32_t ss = context.sectorSize;
    if (ss <= 0 || ss > kMaxSignatureSectorSize) return false;
    const uint64_t offset = uint64_t(fileSectorSize) * (uint64_t(n) + 1);
    const uint64_t skip = offset / uint64_t(ss);
    if (start > UINT64_MAX - skip) return false;
    const uint64_t within = offset % uint64_t(ss);
    const uint64_t count = (within + fileSectorSize + uint64_t(ss) - 1) / uint64_t(ss);
    std::vector<uint8_t> buffer(size_t(count) * size_t(ss));
    if (!ReadContextSectors(start + skip, int32_t(count), buffer.data(), buffer.size())) {
        return false;
    }
    std::memcpy(out, buffer.data() + within, fileSectorSize);
    return true;
}

// Decides the kind of a compound file from the sector after its header (the first data sector of
// a file written front to back) and then from its first directory sector. Every failure to read
// names it a compound file of no known kind.
int32_t SniffCompoundDocument(const uint8_t* header, int32_t headerLength) {
    const SignatureContext& context = GetSignatureContext();
    const uint32_t sectorSize = FileSectorSize(header, headerLength);
    std::array<uint8_t, kMaxFileSectorSize> sector{};
    uint8_t* buffer = sector.data();

    if (!ReadFileSector(context.cursorSector, sectorSize, 0, buffer)) return kTypeOle;
    if (Le16(buffer) == 0xA5EC) return kTypeWord;  // Word file information block
    if (Le16(buffer) == 0x0809 && Le16(buffer + 2) == 0x0010 && Le16(buffer + 4) == 0x0600) {
        return kTypeExcel;  // BIFF8 beginning of file, workbook globals
    }

    // The first directory sector, counted from the sector after the header.
    if (headerLength < kFirstDirectorySectorOffset + 4) return kTypeOle;
    const uint32_t directory = Le32(header + kFirstDirectorySectorOffset);
    if (!ReadFileSector(context.cursorSector, sectorSize, directory, buffer)) return kTypeOle;
    const int32_t byClassId = TypeFromRootClassId(buffer);
    if (byClassId != kNoMatchType) return byClassId;

    const int32_t entries = int32_t(sectorSize) / kDirectoryEntrySize;
    for (int32_t i = 0; i < entries; ++i) {
        const uint8_t* entry = buffer + size_t(i) * kDirectoryEntrySize;
        if (NameStartsWith(entry, "WordDocument", 12)) return kTypeWord;
        // BIFF8 workbooks keep their data in a stream named "Workbook".
        if (NameStartsWith(entry, "Wordbook", 8) || NameStartsWith(entry, "Workbook", 8)) {
            return kTypeExcel;
        }
        if (NameStartsWith(entry, "PowerPoint Document", 19)) return kTypePowerPoint;
    }
    return kTypeOle;
}

constexpr uint64_t kCompoundLimit = 0x7FFFFFF;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kFirstSpecialSector = 0xFFFFFFFC;  // DIFAT, FAT, end of chain, free

// The length the compound file's own allocation table gives: every sector the FAT can describe
// less the free run at the end of the last FAT sector, in the file's own sector size. 0 when the
// header fails validation or the last FAT sector cannot be found or read; the caller then reads
// ahead instead.
uint64_t CompoundHeaderEstimate(const uint8_t* block, int32_t length) {
    if (block == nullptr || length < 76 + int32_t(4 * kHeaderDifatEntries)) return 0;
    const uint32_t shift = Le16(block + 30);
    if (shift != 9 && shift != 12) return 0;
    const uint32_t fatSectors = Le32(block + 44);
    const uint32_t miniFatSectors = Le32(block + 64);
    const uint32_t firstDifat = Le32(block + 68);
    const uint32_t difatSectors = Le32(block + 72);
    const uint32_t maxSectors = (0xFFFFFFFAu >> (shift - 2)) + 1;
    const uint32_t maxDifat = maxSectors / ((1u << (shift - 2)) - 1) + 1;
    if (fatSectors > maxSectors || miniFatSectors > maxSectors || difatSectors > maxDifat) return 0;
    if (difatSectors != 0 && fatSectors < kHeaderDifatEntries) return 0;
    if (difatSectors == 0 && fatSectors > kHeaderDifatEntries) return 0;
    // No FAT sector at all: nothing to measure by.
    if (fatSectors == 0) return 0;

    const uint32_t sectorSize = 1u << shift;
    const uint32_t entriesPerSector = sectorSize / 4;      // 32-bit FAT or DIFAT entries
    const uint32_t difatPerSector = entriesPerSector - 1;  // the last names the next DIFAT
    const uint64_t bound = uint64_t(fatSectors) * entriesPerSector + 1;
    // Even a wholly free last FAT sector leaves more than the cap: no need to read anything.
    if ((bound - entriesPerSector) * sectorSize >= kCompoundLimit) return kCompoundLimit;

    const uint64_t start = GetSignatureContext().hitSector;
    std::array<uint8_t, kMaxFileSectorSize> sector{};
    const auto read = [&](uint32_t n) {
        return n < kFirstSpecialSector && ReadFileSector(start, sectorSize, n, sector.data());
    };
    uint32_t lastFat = 0;
    if (difatSectors == 0) {
        lastFat = Le32(block + 76 + 4 * (fatSectors - 1));
    } else {
        uint32_t difat = firstDifat;
        for (uint32_t i = 0;; ++i) {
            if (!read(difat)) return 0;
            if (i + 1 == difatSectors) {
                const uint32_t k = (fatSectors - kHeaderDifatEntries) % difatPerSector;
                lastFat = Le32(sector.data() + 4 * (k == 0 ? difatPerSector - 1 : k - 1));
                break;
            }
            difat = Le32(sector.data() + 4 * difatPerSector);
            if (difat >= kFirstSpecialSector) return 0;  // broken chain
        }
    }
    if (!read(lastFat)) return 0;
    uint64_t freeTail = 0;
    while (freeTail < entriesPerSector &&
           Le32(sector.data() + 4 * (entriesPerSector - 1 - freeTail)) == kFreeSector) {
        ++freeTail;
    }
    return std::min<uint64_t>((bound - freeTail) * sectorSize, kCompoundLimit);
}

// A Word document saved with the Chinese user-type name ends at the sector holding that name,
// when the chunk also holds the CompObj stream's start.
std::optional<uint64_t> WordUserTypeEnd(const ReadAheadChunk& chunk) {
    static constexpr uint8_t kCompObj[6] = {0x01, 0x00, 0xFE, 0xFF, 0x03, 0x0A};
    static constexpr uint8_t kUserType[26] = {'M', 'i', 'c', 'r', 'o',  's',  'o',  'f', 't',
                                              ' ', 'O', 'f', 'f', 'i',  'c',  'e',  ' ', 'W',
                                              'o', 'r', 'd', ' ', 0xCE, 0xC4, 0xB5, 0xB5};
    if (FindMarker(chunk, kCompObj, 6, INT64_MIN + 1) == kNoMarker) return std::nullopt;
    const int64_t pos = FindMarker(chunk, kUserType, 26, INT64_MIN + 1);
    if (pos == kNoMarker) return std::nullopt;
    const uint64_t ss = uint64_t(std::max(chunk.sectorSize, 1));
    const uint64_t c = (uint64_t(pos + 26) + ss - 1) / ss * ss;
    return chunk.base + c;
}

}  // namespace

int32_t CheckCompoundDocument(const uint8_t* block, int32_t length) {
    if (!block || length < 8) return kNoMatchType;
    static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (!BytesAt(block, length, 0, kSignature, 8)) return kNoMatchType;
    return SniffCompoundDocument(block, length);
}

uint64_t SizeCompoundDocument(const uint8_t* block, int32_t length) {
    const uint64_t fromHeader = CompoundHeaderEstimate(block, length);
    if (fromHeader != 0) return fromHeader;
    return ReadAhead(block, length, kCompoundLimit, BoundaryKind::kStandard,
                     [](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         return WordUserTypeEnd(chunk);
                     })
        .size;
}

}  // namespace keldrin
