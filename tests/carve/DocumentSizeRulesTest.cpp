// Size rules of office documents, PDF, archives and fonts: byte-level cases where a byte is the
// point, then files made by real tools laid into an image among other data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "Fixtures.h"
#include "platform/ByteOrder.h"
#include "signature/formats/Cab.h"
#include "signature/formats/CompoundDocument.h"
#include "signature/formats/OpenXml.h"
#include "signature/formats/Pdf.h"
#include "signature/formats/Rar.h"
#include "signature/formats/SevenZip.h"
#include "signature/formats/TrueType.h"
#include "signature/formats/Zip.h"

namespace keldrin::test {
namespace {

constexpr uint64_t kChunk = 65536;
constexpr uint64_t kCompoundCap = 134217727;
constexpr uint64_t kBoundarySector = 20;  // where every compound fallback case meets a JPEG

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Bytes at a file offset of an image whose hit sector is 0.
void Put(SectorImage& image, uint64_t offset, const Bytes& bytes) {
    std::memcpy(image.Sector(0) + offset, bytes.data(), bytes.size());
}

// A sector beginning like a JPEG: the boundary that ends a read-ahead in front of it.
void PutBoundary(SectorImage& image, uint64_t sector) {
    image.Place(sector, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                         0,    1,    1,    0,    0,    1,    0,   1,   0,   0});
}

Bytes CompoundHeader(uint16_t shift, uint32_t fatSectors, uint32_t firstDifat,
                     uint32_t difatSectors, const std::vector<uint32_t>& headerDifat) {
    Bytes h(512, 0);
    const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h.data(), signature, 8);
    PutLe16(h.data() + 30, shift);
    PutLe32(h.data() + 44, fatSectors);
    PutLe32(h.data() + 68, firstDifat);
    PutLe32(h.data() + 72, difatSectors);
    for (int i = 0; i < 109; ++i) PutLe32(h.data() + 76 + 4 * i, 0xFFFFFFFF);
    for (size_t i = 0; i < headerDifat.size(); ++i) {
        PutLe32(h.data() + 76 + 4 * i, headerDifat[i]);
    }
    return h;
}

// A FAT sector of `entries` entries (128 in a 512-byte sector, 1024 in a 4096-byte one), the
// last `freeTail` of them free.
Bytes FatSector(uint32_t freeTail, uint32_t entries = 128) {
    Bytes s(4 * entries);
    for (uint32_t i = 0; i < entries; ++i) {
        PutLe32(s.data() + 4 * i, i >= entries - freeTail ? 0xFFFFFFFF : i + 1);
    }
    return s;
}

// A DIFAT sector: 127 FAT sector numbers (entry `at` = fat) and the next DIFAT sector.
Bytes DifatSector(uint32_t at, uint32_t fat, uint32_t next) {
    Bytes s(512);
    for (uint32_t i = 0; i < 127; ++i) PutLe32(s.data() + 4 * i, i == at ? fat : 0x20 + i);
    PutLe32(s.data() + 4 * 127, next);
    return s;
}

// A structurally consistent one-entry ZIP archive: stored data, central directory, end record.
Bytes Zip(size_t dataLength, uint16_t commentLength) {
    Bytes z = {'P', 'K', 3, 4};
    z.resize(30, 0);
    PutLe16(z.data() + 26, 1);
    z.push_back('a');
    const Bytes data = PseudoRandomBytes(dataLength, 99);
    z.insert(z.end(), data.begin(), data.end());
    const uint32_t directoryOffset = uint32_t(z.size());
    Bytes central = {'P', 'K', 1, 2};
    central.resize(46, 0);
    PutLe16(central.data() + 28, 1);
    central.push_back('a');
    z.insert(z.end(), central.begin(), central.end());
    Bytes end = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0};
    end.resize(22, 0);
    PutLe32(end.data() + 12, uint32_t(central.size()));
    PutLe32(end.data() + 16, directoryOffset);
    PutLe16(end.data() + 20, commentLength);
    z.insert(z.end(), end.begin(), end.end());
    for (uint16_t i = 0; i < commentLength; ++i) z.push_back(uint8_t('c' + i % 20));
    return z;
}

// The same archive written as Zip64: a Zip64 end record and its locator sit between the central
// directory and the classic end record, whose directory offset says "see Zip64".
Bytes Zip64(size_t dataLength) {
    Bytes z = Zip(dataLength, 0);
    const size_t endAt = z.size() - 22;
    const uint32_t directorySize = Le32(z.data() + endAt + 12);
    const uint32_t directoryOffset = Le32(z.data() + endAt + 16);
    Bytes end(z.begin() + long(endAt), z.end());
    z.resize(endAt);
    const uint64_t recordAt = z.size();
    Bytes record = {'P', 'K', 6, 6};
    record.resize(56, 0);
    PutLe64(record.data() + 4, 44);
    PutLe64(record.data() + 24, 1);
    PutLe64(record.data() + 32, 1);
    PutLe64(record.data() + 40, directorySize);
    PutLe64(record.data() + 48, directoryOffset);
    Bytes locator = {'P', 'K', 6, 7};
    locator.resize(20, 0);
    PutLe64(locator.data() + 8, recordAt);
    PutLe32(locator.data() + 16, 1);
    PutLe32(end.data() + 16, 0xFFFFFFFF);
    for (const Bytes* part : {&record, &locator, &end})
        z.insert(z.end(), part->begin(), part->end());
    return z;
}

const Bytes kPackedHeaderCoder = {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01,
                                  0x23, 0x03, 0x01, 0x01, 0x05, 0x5D};
// A packed header's coder description and its tail: dictionary size, a one-byte unpack size,
// the header's CRC and the two end marks (26 bytes in all).
const Bytes kPackedHeader = {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01,
                             0x01, 0x05, 0x5D, 0x00, 0x00, 0x10, 0x00, 0x0C, 0x50,
                             0x0A, 0x01, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00};
// A 7z start header stating the archive's end (32 + next-header offset + size).
Bytes SevenZipStart(uint64_t statedEnd) {
    Bytes h = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04};
    h.resize(32, 0);
    PutLe64(h.data() + 12, statedEnd - 32 - 40);
    PutLe64(h.data() + 20, 40);
    return h;
}
const Bytes kRarEnd = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

struct RuleCase {
    const char* name;
    SizeRule rule;
    uint64_t sectors;
    std::function<void(SectorImage&)> lay;
    uint64_t expected;
    uint32_t sectorSize = 512;
};

// File offsets of the pieces a read-ahead sees with 512-byte sectors.
constexpr uint64_t kSecondChunk = 512 + kChunk;

const Bytes kCompObj = {0x01, 0x00, 0xFE, 0xFF, 0x03, 0x0A};

// Places a compound header in sector 0 and a JPEG at kBoundarySector, so that a header estimate
// that gives up ends at 20 sectors.
std::function<void(SectorImage&)> Compound(Bytes header,
                                           std::function<void(SectorImage&)> more = nullptr) {
    return [header, more](SectorImage& image) {
        image.Place(0, header);
        PutBoundary(image, kBoundarySector);
        if (more) more(image);
    };
}

const std::vector<RuleCase>& Cases() {
    static const std::vector<RuleCase> cases = {
        // Compound documents: the header estimate through FAT and DIFAT, then the fallback.
        {"FreeRunAtEndOfLastFatSectorIsTrimmed", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 1, 0xFFFFFFFE, 0, {7}),
                  [](SectorImage& i) { i.Place(8, FatSector(100)); }),
         (129 - 100) * 512},
        // The file's sectors are counted in its own sector size, whatever the device's is.
        {"FourKibFileSectorsHold1024FatEntries", SizeCompoundDocument, 40,
         Compound(CompoundHeader(12, 1, 0xFFFFFFFE, 0, {7}),
                  [](SectorImage& i) { i.Place(8, FatSector(500, 1024)); }),
         (1025 - 500) * 4096, 4096},
        {"FourKibFileSectorsOn512ByteDeviceSectors", SizeCompoundDocument, 40,
         Compound(CompoundHeader(12, 1, 0xFFFFFFFE, 0, {2}),
                  [](SectorImage& i) { i.Place(3 * 8, FatSector(1000, 1024)); }),
         (1025 - 1000) * 4096},
        // File sector 10 lies 1536 bytes into the second 4096-byte device sector.
        {"FiveTwelveByteFileSectorsOn4096ByteDeviceSectors", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 1, 0xFFFFFFFE, 0, {10}),
                  [](SectorImage& i) { Put(i, 11 * 512, FatSector(100)); }),
         (129 - 100) * 512, 4096},
        {"DifatChainIn512ByteFileSectorsOn4096ByteDeviceSectors", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 109 + 127 + 5, 3, 2, {}),
                  [](SectorImage& i) {
                      Put(i, 4 * 512, DifatSector(0, 1, 5));
                      Put(i, 6 * 512, DifatSector(4, 9, 0xFFFFFFFE));
                      Put(i, 10 * 512, FatSector(28));
                  }),
         (241 * 128 + 1 - 28) * 512, 4096},
        {"DifatChainNamesLastFatSector", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 109 + 127 + 5, 3, 2, {}),
                  [](SectorImage& i) {
                      i.Place(4, DifatSector(0, 1, 5));
                      i.Place(6, DifatSector(4, 9, 0xFFFFFFFE));
                      i.Place(10, FatSector(28));
                  }),
         (241 * 128 + 1 - 28) * 512},
        {"EstimateBeyondCapIsCutWithoutWalkingDifat", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 3000, 0xFFFFFFFE, 1, {})), kCompoundCap},
        {"BrokenDifatChainFallsBackToReadAhead", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 241, 3, 2, {}),
                  [](SectorImage& i) {
                      i.Place(4, DifatSector(4, 9, 0xFFFFFFFE));
                      i.Place(10, FatSector(28));
                  }),
         kBoundarySector * 512},
        {"UnreadableDifatSectorFallsBack", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 241, 1000, 2, {})), kBoundarySector * 512},
        // The first DIFAT sector would name a good last FAT sector if its buffer were reused.
        {"FailedSecondDifatReadDoesNotReuseFirstSector", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 241, 3, 2, {}),
                  [](SectorImage& i) {
                      i.Place(4, DifatSector(4, 9, 1000));
                      i.Place(10, FatSector(28));
                  }),
         kBoundarySector * 512},
        {"UnreadableLastFatSectorFallsBack", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 1, 0xFFFFFFFE, 0, {5000})), kBoundarySector * 512},
        {"HeaderWithoutFatSectorsFallsBack", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 0, 0xFFFFFFFE, 0, {})), kBoundarySector * 512},
        {"UnknownSectorShiftFallsBack", SizeCompoundDocument, 40,
         Compound(CompoundHeader(10, 1, 0xFFFFFFFE, 0, {7}),
                  [](SectorImage& i) { i.Place(8, FatSector(100)); }),
         kBoundarySector * 512},
        {"DirectoryCountOverLimitFallsBack", SizeCompoundDocument, 40,
         Compound(CompoundHeader(9, 200, 3, 264210, {})), kBoundarySector * 512},
        {"ChineseWordUserTypeEndsFallbackAtItsSector", SizeCompoundDocument, 40,
         Compound(CompoundHeader(10, 1, 0xFFFFFFFE, 0, {7}),
                  [](SectorImage& i) {
                      Put(i, 3 * 512 + 100, kCompObj);
                      Bytes name = Text("Microsoft Office Word ");
                      name.insert(name.end(), {0xCE, 0xC4, 0xB5, 0xB5});
                      Put(i, 5 * 512 + 200, name);
                  }),
         6 * 512},
        {"ChineseWordUserTypePastTheBoundaryIsTheNextFiles", SizeCompoundDocument, 40,
         Compound(CompoundHeader(10, 1, 0xFFFFFFFE, 0, {7}),
                  [](SectorImage& i) {
                      Put(i, 3 * 512 + 100, kCompObj);
                      Bytes name = Text("Microsoft Office Word ");
                      name.insert(name.end(), {0xCE, 0xC4, 0xB5, 0xB5});
                      Put(i, (kBoundarySector + 2) * 512 + 200, name);
                  }),
         kBoundarySector * 512},

        // ZIP: the first record whose central directory ends where the record starts.
        {"CommentedArchiveInFirstSectorKeepsComment", SizeZip, 40,
         [](SectorImage& i) {
             i.Place(0, Zip(100, 200));
             PutBoundary(i, 1);
         },
         Zip(100, 200).size()},
        {"CommentRunningPastFirstSectorIsKept", SizeZip, 40,
         [](SectorImage& i) { i.Place(0, Zip(200, 1000)); }, Zip(200, 1000).size()},
        {"SecondSmallArchiveInSameChunkIsNotSwallowed", SizeZip, 40,
         [](SectorImage& i) {
             const Bytes first = Zip(3000, 0);
             i.Place(0, first);
             Put(i, first.size(), Zip(500, 0));
         },
         Zip(3000, 0).size()},
        // The record starts 10 bytes before the second chunk; its fields and comment follow.
        {"EndRecordSplitAcrossChunksIsSettledWithNextChunk", SizeZip, 300,
         [](SectorImage& i) { i.Place(0, Zip(kSecondChunk - 10 - 31 - 47, 50)); },
         kSecondChunk - 10 + 22 + 50},
        {"CommentCrossingIntoNextChunkIsKept", SizeZip, 300,
         [](SectorImage& i) { i.Place(0, Zip(kSecondChunk - 600, 2000)); },
         Zip(kSecondChunk - 600, 2000).size()},
        {"WithoutExactRecordLastRecordOfChunkEnds", SizeZip, 300,
         [](SectorImage& i) {
             Put(i, 0, {'P', 'K', 3, 4});
             Put(i, 3000, {'P', 'K', 5, 6});
             Put(i, 9000, {'P', 'K', 5, 6});
         },
         9000 + 22},
        {"Zip64ArchiveEndsAtItsOwnRecordNotTheNextArchives", SizeZip, 40,
         [](SectorImage& i) {
             const Bytes first = Zip64(3000);
             i.Place(0, first);
             Put(i, first.size(), Zip(500, 0));
         },
         Zip64(3000).size()},
        // The classic record opens the second chunk; the Zip64 record and locator lie further
        // back than the join bytes reach.
        {"Zip64RecordsBeforeTheChunkAreReadBack", SizeZip, 300,
         [](SectorImage& i) {
             const Bytes first = Zip64(kSecondChunk - 150);
             i.Place(0, first);
             Put(i, first.size(), Zip(500, 0));
         },
         kSecondChunk + 26},
        {"Zip64InItsFirstSector", SizeZip, 40,
         [](SectorImage& i) {
             i.Place(0, Zip64(100));
             Put(i, Zip64(100).size(), Zip(50, 0));
         },
         Zip64(100).size()},
        // A locator naming a record elsewhere makes no exact end: the chunk's last record ends.
        {"Zip64LocatorNamingAnotherPlaceIsNoExactEnd", SizeZip, 40,
         [](SectorImage& i) {
             Bytes first = Zip64(3000);
             PutLe64(first.data() + first.size() - 22 - 20 + 8, 8);
             i.Place(0, first);
             Put(i, first.size(), Zip(500, 0));
         },
         Zip64(3000).size() + Zip(500, 0).size()},
        // The end record lies past the next file's first sector: that file would be skipped.
        {"ArchiveEndPastABoundaryEndsAtTheBoundary", SizeZip, 40,
         [](SectorImage& i) {
             i.Place(0, Zip(3000, 0));
             PutBoundary(i, 3);
         },
         3 * 512},
        {"OpenXmlPackageEndsAtExactRecord", SizeOpenXml, 300,
         [](SectorImage& i) { i.Place(0, Zip(5000, 30)); }, Zip(5000, 30).size()},

        // PDF: every "%%EOF" and its end-of-line is a candidate; the last before the boundary.
        {"LastEofBeforeBoundaryEndsPdf", SizePdf, 400,
         [](SectorImage& i) {
             Put(i, 0, Text("%PDF-1.5\n"));
             Put(i, 512 + 1000, Text("%%EOF\n"));
             Put(i, kSecondChunk + 3 * 512 + 100, Text("%%EOF\r\n"));
             PutBoundary(i, 1 + 128 + 10);
             Put(i, kSecondChunk + 12 * 512, Text("%%EOF\n"));
         },
         kSecondChunk + 3 * 512 + 107},
        {"TrailerWordDoesNotEndPdf", SizePdf, 400,
         [](SectorImage& i) {
             Put(i, 0, Text("%PDF-1.5\n"));
             Put(i, 4000, Text("trailer\n<< /Size 3 >>\n"));
             PutBoundary(i, 30);
         },
         30 * 512},
        {"EofLineEndInNextChunkIsCounted", SizePdf, 400,
         [](SectorImage& i) {
             Put(i, 0, Text("%PDF-1.5\n"));
             Put(i, kSecondChunk - 5, Text("%%EOF\r\n"));
             PutBoundary(i, 1 + 128 + 4);
         },
         kSecondChunk + 2},
        {"PdfInsideFirstSectorEndsAtItsEof", SizePdf, 400,
         [](SectorImage& i) {
             Put(i, 0, Text("%PDF-1.1\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"));
             PutBoundary(i, 3);
         },
         Text("%PDF-1.1\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n").size()},
        {"EofCandidateHoldsAtDeviceEnd", SizePdf, 200,
         [](SectorImage& i) {
             Put(i, 0, Text("%PDF-1.5\n"));
             Put(i, kSecondChunk + 7000, Text("%%EOF\n"));
         },
         kSecondChunk + 7006},

        // 7z and RAR end markers.
        {"SevenZipEndsAfterPackedHeaderCoder", SizeSevenZip, 300,
         [](SectorImage& i) {
             Put(i, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
             Put(i, kSecondChunk + 5000, kPackedHeaderCoder);
         },
         kSecondChunk + 5000 + 27},
        {"SevenZipEndsAtTheFirstPackedHeaderOfTheChunk", SizeSevenZip, 40,
         [](SectorImage& i) {
             Put(i, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
             Put(i, 512 + 1000, kPackedHeader);
             Put(i, 512 + 9000, kPackedHeader);
         },
         512 + 1026},
        // An archive stored inside this one has its own packed header first.
        {"SevenZipPackedHeaderTheStartHeaderStatesWins", SizeSevenZip, 40,
         [](SectorImage& i) {
             Put(i, 0, SevenZipStart(512 + 9026));
             Put(i, 512 + 1000, kPackedHeader);
             Put(i, 512 + 9000, kPackedHeader);
         },
         512 + 9026},
        {"SevenZipEndingInItsFirstSector", SizeSevenZip, 40,
         [](SectorImage& i) {
             Put(i, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
             Put(i, 300, kPackedHeader);
             Put(i, 326, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
             Put(i, 512 + 2000, kPackedHeader);
         },
         326},
        {"SevenZipTailRunningOutOfTheFirstSector", SizeSevenZip, 40,
         [](SectorImage& i) {
             Put(i, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
             Put(i, 512 - 20, kPackedHeader);
             Put(i, 512 + 2000, kPackedHeader);
         },
         512 - 20 + 26},
        {"SevenZipEndPastABoundaryEndsAtTheBoundary", SizeSevenZip, 40,
         [](SectorImage& i) {
             Put(i, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C});
             PutBoundary(i, 6);
             Put(i, 9 * 512 + 100, kPackedHeader);
         },
         6 * 512},
        {"RarPaddedEndPastABoundaryEndsAtTheBoundary", SizeRar, 40,
         [](SectorImage& i) {
             Put(i, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
             PutBoundary(i, 6);
             i.Zero(9, 1);
             Put(i, 9 * 512 + 100, kRarEnd);
         },
         6 * 512},
        {"RarUnpaddedEndBlockIsPassedForPaddedOne", SizeRar, 300,
         [](SectorImage& i) {
             Put(i, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
             Put(i, 3 * 512 + 40, kRarEnd);
             i.Zero(7, 1);
             Put(i, 7 * 512 + 100, kRarEnd);
         },
         7 * 512 + 107},
        {"RarPaddedInFirstSectorReadsNothingMore", SizeRar, 300,
         [](SectorImage& i) {
             i.Zero(0, 1);
             Put(i, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
             Put(i, 60, kRarEnd);
         },
         67},

        // Header fields: 64-bit, capped, never below the header.
        {"CabinetOfTwoGibIsCutToOneGib", SizeCab, 4,
         [](SectorImage& i) {
             Put(i, 0, Text("MSCF"));
             Put(i, 4, {0, 0, 0, 0, 0, 0, 0, 0x80});
         },
         0x40000000},
        {"CabinetStatedSize", SizeCab, 4,
         [](SectorImage& i) {
             Put(i, 0, {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0x88, 0x13, 0, 0});
         },
         5000},
        {"CabinetSmallerThanItsHeaderIsOneSector", SizeCab, 4,
         [](SectorImage& i) {
             Put(i, 0, {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0, 0, 0, 0});
         },
         512},
        {"TrueTypeEndsAfterFurthestTable", SizeTrueType, 4,
         [](SectorImage& i) {
             Put(i, 0, {0, 1, 0, 0, 0, 2, 0, 32, 0, 1, 0, 0});
             Put(i, 12, {'c', 'm', 'a', 'p', 0, 0, 0, 0, 0, 0, 0x01, 0x2C, 0, 0, 0, 100});
             Put(i, 28, {'g', 'l', 'y', 'f', 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 24});
         },
         1024},
        // In 32 bits the sum would wrap to 0xF0.
        {"TrueTypeTableSumDoesNotWrap", SizeTrueType, 4,
         [](SectorImage& i) {
             Put(i, 0, {0, 1, 0, 0, 0, 1, 0, 16, 0, 0, 0, 0});
             Put(i, 12, {'g', 'l', 'y', 'f', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0x01, 0});
         },
         0x10000000},
    };
    return cases;
}

TEST(DocumentSizeRule, ByteLevelCases) {
    uint32_t seed = 40;
    for (const RuleCase& c : Cases()) {
        TempDir dir;
        SectorImage image(c.sectors, c.sectorSize, ++seed);
        c.lay(image);
        SectorDevice& device = image.Open(dir);
        AimContext(device, c.sectorSize, 0);
        EXPECT_EQ(c.rule(image.Sector(0), int32_t(c.sectorSize)), c.expected) << c.name;
    }
}

// The kind of a compound file is read from its own sectors: a "Workbook" stream named in the
// second entry of directory sector 2, which lies at byte fileSector × 3 from the header.
TEST(DocumentSizeRule, CompoundKindIsReadInTheFilesOwnSectors) {
    for (const uint32_t fileSector : {512u, 4096u}) {
        for (const uint32_t ss : {512u, 4096u}) {
            SCOPED_TRACE(std::to_string(fileSector) + "-byte file sectors on " +
                         std::to_string(ss) + "-byte device sectors");
            TempDir dir;
            SectorImage image(64, ss, 5);
            Bytes header = CompoundHeader(fileSector == 512 ? 9 : 12, 1, 0xFFFFFFFE, 0, {7});
            PutLe32(header.data() + 48, 2);
            image.Place(1, header);
            Bytes directory(fileSector, 0);
            const std::string name = "Workbook";
            for (size_t c = 0; c < name.size(); ++c)
                PutLe16(directory.data() + 128 + 2 * c, name[c]);
            Put(image, ss + 3 * fileSector, directory);
            SectorDevice& device = image.Open(dir);
            AimContext(device, ss, 1);
            EXPECT_EQ(IdentifyBlock(image.Sector(1), int32_t(ss)).typeId, 3);
        }
    }
}

// Real files made by the tools the formats come from, laid at sector 3 of an image, followed by
// zeros to their sector end, a few random sectors and a JPEG.
struct RealCase {
    const char* name;
    const char* tool;
    const char* command;  // run in a fresh folder; makes "out" (and maybe "out2")
    SizeRule rule;
};

#define PY "$(command -v /usr/bin/python3 || command -v python3)"

const RealCase kRealFiles[] = {
    {"ExcelWorkbookSizedFromItsFat", "python3",
     PY " -c \"import xlwt; b=xlwt.Workbook(); s=b.add_sheet('a')\n"
        "for r in range(3000): s.write(r, 0, 'row %d' % r); s.write(r, 1, r)\n"
        "b.save('out')\"",
     SizeCompoundDocument},
    {"CommentedZip", "zip",
     "head -c 70000 seed.bin > a.bin && printf 'text' > t.txt && zip -q -0 out.zip a.bin "
     "t.txt && echo 'a comment of the archive' | zip -q -z out.zip && mv out.zip out",
     SizeZip},
    {"WordPackage", "python3",
     PY
     " -c \"import docx; d=docx.Document()\nfor i in range(200): d.add_paragraph('line %d' % i)\n"
     "d.save('out')\"",
     SizeOpenXml},
    // Forty objects on the first page push its end-of-file mark past the first sector, into
    // the first chunk; the file's own end lies two chunks further.
    {"LinearizedPdf", "qpdf",
     PY " -c \"big = open('seed.bin', 'rb').read() * 2\n"
        "refs = b' '.join(b'%d 0 R' % (7 + i) for i in range(40))\n"
        "objs = [b'<< /Type /Catalog /Pages 2 0 R >>',\n"
        "        b'<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',\n"
        "        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R'\n"
        "        b' /Extra [' + refs + b'] >>',\n"
        "        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>',\n"
        "        b'<< /Length 0 >>stream\\n\\nendstream',\n"
        "        b'<< /Length %d >>stream\\n' % len(big) + big + b'\\nendstream']\n"
        "objs += [b'<< /N %d >>' % i for i in range(40)]\n"
        "out = b'%PDF-1.4\\n'\n"
        "for n, o in enumerate(objs): out += b'%d 0 obj\\n' % (n + 1) + o + b'\\nendobj\\n'\n"
        "out += b'trailer\\n<< /Size %d /Root 1 0 R >>\\n%%EOF\\n' % (len(objs) + 1)\n"
        "open('in.pdf', 'wb').write(out)\" && "
        "qpdf --linearize --stream-data=preserve in.pdf out 2>/dev/null; test -s out && "
        "qpdf --check-linearization out >/dev/null",
     SizePdf},
    {"SevenZipWithPackedHeader", "7z",
     "head -c 3000 seed.bin > a.bin && printf 'hello there' > t.txt && "
     "7z a -bd out.7z a.bin t.txt >/dev/null && mv out.7z out",
     SizeSevenZip},
    {"Cabinet", "gcab", "head -c 5000 seed.bin > a.bin && gcab -c out a.bin", SizeCab},
};

class RealDocument : public testing::TestWithParam<RealCase> {};

TEST_P(RealDocument, IsSizedToItsExactLength) {
    const RealCase& c = GetParam();
    if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    TempDir dir;
    WriteWholeFile(dir / "seed.bin", PseudoRandomBytes(70000, 5));  // archive contents
    ASSERT_TRUE(RunOrFail("cd " + ShellQuote(dir.path().string()) + " && " + c.command));
    const Bytes file = ReadWholeFile(dir / "out");
    ASSERT_GT(file.size(), 512u);
    const uint64_t fileSectors = (file.size() + 511) / 512;
    SectorImage image(3 + fileSectors + 6, 512, 77);
    image.Zero(3 + fileSectors - 1, 1);
    image.Place(3, file);
    PutBoundary(image, 3 + fileSectors + 4);
    SectorDevice& device = image.Open(dir, "real.img");
    AimContext(device, 512, 3);
    EXPECT_EQ(c.rule(image.Sector(3), 512), file.size());
}

INSTANTIATE_TEST_SUITE_P(Tools, RealDocument, testing::ValuesIn(kRealFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentSizeRule, TwoSmallZipsBackToBackAreSizedApart) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    TempDir dir;
    ASSERT_TRUE(RunOrFail("cd " + ShellQuote(dir.path().string()) +
                          " && printf one > a.txt && printf two > b.txt && zip -q one.zip a.txt && "
                          "zip -q two.zip b.txt && cat one.zip two.zip > out"));
    const Bytes one = ReadWholeFile(dir / "one.zip");
    const Bytes both = ReadWholeFile(dir / "out");
    ASSERT_LT(both.size(), 512u);
    SectorImage image(20, 512, 78);
    image.Zero(0, 1);
    image.Place(0, both);
    SectorDevice& device = image.Open(dir, "zips.img");
    AimContext(device, 512, 0);
    EXPECT_EQ(SizeZip(image.Sector(0), 512), one.size());
}

}  // namespace
}  // namespace keldrin::test
