// Size rules of pictures, video and audio on byte-level images: header fields, end markers
// (padded or not, split across chunks, in the device's last chunk), the MIDI track walk and the
// transport-stream packet walk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "CarveSupport.h"
#include "Fixtures.h"
#include "platform/ByteOrder.h"
#include "signature/FileTypeSignature.h"

namespace keldrin::test {
namespace {

// The tests count read-ahead in chunks of this many bytes: 128 sectors of 512 bytes or 16 sectors
// of 4096 bytes. Case layouts such as Boundary(1 + 128 + 4) use these counts, and the first chunk
// starts right after the hit sector.
constexpr uint64_t kChunk = 65536;

// Records how often a size rule called the progress callback. The tests read that count as the
// number of chunks the rule read. With cancelOnCall left at -1, no call matches, so no read is
// ever cancelled.
struct ProgressCount {
    int calls = 0;
    int cancelOnCall = -1;  // 0-based call that answers -9527
};

// Only the context argument is used. The post-increment makes the first call see 0, so
// cancelOnCall = 1 makes the second call return -9527 and every other call return 0.
int32_t CountProgress(void* context, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t,
                      int32_t) {
    // The context must be a ProgressCount, which Estimate guarantees by storing &progress as
    // progressContext.
    auto* count = static_cast<ProgressCount*>(context);
    const int call = count->calls++;
    return call == count->cancelOnCall ? -9527 : 0;
}

// A medium laid out byte by byte. Unplaced bytes are pseudo-random in 80..FE: they hold no
// marker, no zero and no ASCII, so only what a case places can end an estimate.
class Medium {
public:
    // Setting the top bit moves each filler byte into 80..FF, and the one value left outside
    // 80..FE, FF, becomes FE. For example, 3B becomes BB, and 7F becomes FF and then FE.
    Medium(uint64_t sectors, uint32_t ss) : image_(sectors, ss, 7), ss_(ss) {
        // The loop writes sectors * ss bytes through the sector 0 pointer, so it relies on the
        // image keeping its sectors back to back in one buffer.
        uint8_t* bytes = image_.Sector(0);
        for (uint64_t i = 0; i < sectors * ss; ++i) {
            bytes[i] = uint8_t(bytes[i] | 0x80);
            if (bytes[i] == 0xFF) bytes[i] = 0xFE;
        }
    }
    uint32_t ss() const { return ss_; }
    // Bytes from the file start to the medium's end.
    uint64_t Room() const { return image_.Bytes().size() - hit_ * ss_; }
    // Bytes at an offset of the file that starts at sector hit.
    void Put(uint64_t offset, const std::vector<uint8_t>& bytes) {
        // Offsets count from the hit sector's first byte. With 4 sectors of 512 bytes and hit 0,
        // Put(2040, ten bytes) would end at 2050, past 2048. It only records a failure and writes
        // nothing, and the case goes on without those bytes.
        if ((hit_ * ss_ + offset + bytes.size()) > image_.Bytes().size()) {
            ADD_FAILURE() << "placed past the medium's end at " << offset;
            return;
        }
        // Because offsets are relative to the hit, one layout works unchanged at hit 0 and hit 3
        // in the transport-stream test.
        std::memcpy(image_.Sector(hit_) + offset, bytes.data(), bytes.size());
    }
    // A string is copied without its terminating zero. The APE cases pass an explicit length of 10
    // so that both bytes after "APETAGEX" are kept.
    void Put(uint64_t offset, const std::string& text) {
        Put(offset, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Zeros from the offset to the end of its sector.
    void ZeroToSectorEnd(uint64_t offset) {
        // This is the next sector edge above the offset. For ss 512: offset 100 gives end 512, so
        // 412 zeros are written. Offset 512 gives end 1024, so an offset on a sector edge zeroes
        // that whole sector. The hit sector starts on an edge, so file and medium edges coincide.
        const uint64_t end = (offset / ss_ + 1) * ss_;
        std::memset(image_.Sector(hit_) + offset, 0, end - offset);
    }
    // A sector that begins like a JPEG picture: the next file.
    void Boundary(uint64_t fileSector) {
        // The bytes are the same as JpegStart(). fileSector counts from the hit, so Boundary(6)
        // marks byte 6 * ss of the file as the start of the next file.
        Put(fileSector * ss_, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F',
                                                   'I', 'F', 0x00, 0x01});
    }
    // Call this before laying out a case, because Put and Room already use hit_.
    void SetHit(uint64_t hit) { hit_ = hit; }

    // Runs the size rule of the row for the extension on the file's first sector, as the scan
    // engine does: context aimed at the hit, transport-stream continuation asked for.
    uint64_t Estimate(const char* extension, ProgressCount& progress) {
        // The device is opened on every call, and the shared signature context is aimed at the hit
        // sector with this medium's sector size.
        SectorDevice& device = image_.Open(dir_);
        AimContext(device, ss_, hit_);
        // The context is shared state. Fields such as tsRegions and cancelStatus stay set after
        // the rule returns, which is how the tests read them.
        SignatureContext& ctx = GetSignatureContext();
        // Continuation is requested for every extension, not just "ts", so all rules run under the
        // same context settings.
        ctx.tsContinuation = true;
        ctx.progress = CountProgress;
        ctx.progressContext = &progress;
        // If the row is missing or has no size rule, a failure is recorded and 0 is returned,
        // which also fails the caller's size check.
        const FileTypeSignature* row = FindSignatureByExtension(extension);
        if (row == nullptr || row->sizeRule == nullptr) {
            ADD_FAILURE() << "no size rule for " << extension;
            return 0;
        }
        // The rule receives only the first sector and the sector size. Anything further it reads
        // through the aimed context, which is where the progress calls come from.
        return row->sizeRule(image_.Sector(hit_), int32_t(ss_));
    }

private:
    TempDir dir_;
    SectorImage image_;
    uint32_t ss_;
    uint64_t hit_ = 0;
};

// This gives a brace list the vector type, so Put picks the byte overload. A bare brace list of
// small numbers could equally build a std::string, and the call would be ambiguous.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list) {
    return list;
}
// Writes the value little-endian, e.g. 40 becomes 28 00 00 00.
std::vector<uint8_t> Le32Bytes(uint32_t v) {
    std::vector<uint8_t> out(4);
    PutLe32(out.data(), v);
    return out;
}

// One rule answered from header fields. lay writes the header into a fresh four-sector medium, and
// expected is the rule's answer.
struct HeaderCase {
    const char* name;
    const char* extension;
    uint32_t ss;
    std::function<void(Medium&)> lay;
    uint64_t expected;
};

// The cases show caps of 0x8000000 (128 MiB) for bmp and 0x10000000 (256 MiB) for swf and asf. A
// stated size smaller than the header falls back to one sector, whether 512 or 4096 bytes.
TEST(MediaSizeRulesTest, HeaderFieldSizesAreCappedAndNeverBelowTheHeader) {
    // The stated size goes at offset 2, and the cases show the rule returning it as is. 300 MiB is
    // cut to 128 MiB, while 0 and 20 fall back to one sector.
    const auto bmp = [](uint32_t stated) {
        return [stated](Medium& m) {
            m.Put(0, std::string("BM"));
            m.Put(2, Le32Bytes(stated));
            m.Put(6, Le32Bytes(0));
            m.Put(14, Le32Bytes(40));
        };
    };
    // The cases show the stated size plus 8. 1000 gives 1008, and 0xFFFFFFF8 gives 0x100000000,
    // which would be 0 in 32 bits. 0xFFFFFFFF gives 0x100000007, and 0 gives 8, less than the
    // header, so one 4096-byte sector.
    const auto riff = [](const char* form, const char* first, uint32_t stated) {
        return [=](Medium& m) {
            m.Put(0, std::string("RIFF"));
            m.Put(4, Le32Bytes(stated));
            m.Put(8, std::string(form));
            m.Put(12, std::string(first));
        };
    };
    // The stated length is at 4. Under the "FWS" magic, 123456 is returned and 0xF0000000 is
    // capped. The "CWS" case with the same length returns only one sector.
    const auto swf = [](const char* magic, uint32_t stated) {
        return [=](Medium& m) {
            m.Put(0, std::string(magic));
            m.Put(3, Bytes({5}));
            m.Put(4, Le32Bytes(stated));
        };
    };
    // Header object GUID, then the file-properties object at g with its flags at g + 88.
    const auto asf = [](uint32_t g, uint64_t stated, uint8_t flags) {
        return [=](Medium& m) {
            m.Put(0, Bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                            0x00, 0x62, 0xCE, 0x6C}));
            m.Put(g, Bytes({0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                            0x0C, 0x20, 0x53, 0x65}));
            std::vector<uint8_t> size(8);
            PutLe64(size.data(), stated);
            m.Put(g + 40, size);
            if (g + 88 < m.ss()) m.Put(g + 88, Bytes({flags}));
        };
    };
    // Two icons back to back after the directory; the second of the stated size.
    const auto ico = [](uint32_t lastBytes) {
        return [=](Medium& m) {
            m.Put(0, Bytes({0, 0, 1, 0, 2, 0}));
            m.Put(6, Bytes({16, 16, 0, 0, 1, 0, 32, 0}));
            m.Put(14, Le32Bytes(100));
            m.Put(18, Le32Bytes(38));
            m.Put(22, Bytes({32, 32, 0, 0, 1, 0, 32, 0}));
            m.Put(30, Le32Bytes(lastBytes));
            m.Put(34, Le32Bytes(138));
        };
    };
    const HeaderCase cases[] = {
        {"BmpStatedSizeIsUsed", "bmp", 512, bmp(70000), 70000},
        {"Bmp300MiBIsCappedAt128MiB", "bmp", 512, bmp(300u << 20), 0x8000000},
        {"BmpZeroSizeIsOneSector", "bmp", 512, bmp(0), 512},
        {"BmpSizeBelowItsHeaderIsOneSector", "bmp", 4096, bmp(20), 4096},
        {"Wav1000Is1008", "wav", 512, riff("WAVE", "fmt ", 1000), 1008},
        {"WavFFFFFFF8DoesNotWrapToZero", "wav", 512, riff("WAVE", "fmt ", 0xFFFFFFF8), 0x100000000},
        {"AviFFFFFFFFPlusHeader", "avi", 512, riff("AVI ", "LIST", 0xFFFFFFFF), 0x100000007},
        {"AviStatingLessThanItsHeaderIsOneSector", "avi", 4096, riff("AVI ", "LIST", 0), 4096},
        {"SwfStatedLength", "swf", 512, swf("FWS", 123456), 123456},
        {"SwfIsCappedAt256MiB", "swf", 512, swf("FWS", 0xF0000000), 0x10000000},
        {"CompressedSwfIsOneSector", "swf", 512,
         [](Medium& m) {
             m.Put(0, std::string("CWS"));
             m.Put(3, Bytes({9}));
             m.Put(4, Le32Bytes(123456));
         },
         512},
        {"AsfFileSize", "asf", 512, asf(30, 777777, 2), 777777},
        {"AsfBroadcastIsOneSector", "asf", 512, asf(30, 777777, 1), 512},
        {"AsfSizeIsCappedAt256MiB", "asf", 512, asf(30, 0x123456789ull, 0), 0x10000000},
        {"AsfObjectCutByTheBlockEndIsNotRead", "asf", 512, asf(420, 777777, 0), 512},
        {"IcoLastImageEnd", "ico", 512, ico(1000), 1138},
        {"IcoSumDoesNotWrap", "ico", 512, ico(0xFFFFFFF0), 0xFFFFFFFF},
    };
    // Each case gets a fresh four-sector medium and no chunk reads, because these rules decide
    // from the first sector alone.
    for (const HeaderCase& c : cases) {
        Medium medium(4, c.ss);
        c.lay(medium);
        ProgressCount progress;
        EXPECT_EQ(medium.Estimate(c.extension, progress), c.expected) << c.name;
        EXPECT_EQ(progress.calls, 0) << c.name << ": header fields need no reading";
    }
}

// A case that may read ahead. chunksRead is the expected number of progress calls, one per chunk
// read.
struct MarkerCase {
    const char* name;
    const char* extension;
    uint32_t ss;
    uint64_t chunks;  // the medium holds the first sector, this many chunks and extra sectors
    uint64_t extra;
    std::function<void(Medium&)> lay;
    uint64_t expected;
    int chunksRead;
};

void RunMarkerCases(std::span<const MarkerCase> cases) {
    for (const MarkerCase& c : cases) {
        // The medium holds the hit sector, whole chunks, then extra sectors. For example, ss 512,
        // chunks 2 and extra 0 give 1 + 256 = 257 sectors.
        Medium medium(1 + c.chunks * (kChunk / c.ss) + c.extra, c.ss);
        c.lay(medium);
        ProgressCount progress;
        EXPECT_EQ(medium.Estimate(c.extension, progress), c.expected) << c.name;
        EXPECT_EQ(progress.calls, c.chunksRead) << c.name;
    }
}

std::vector<uint8_t> JpegStart() {
    return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01};
}

TEST(MediaSizeRulesTest, EndMarkersEndTheEstimate) {
    const std::vector<uint8_t> eoi = {0xFF, 0xD9};
    const std::vector<uint8_t> gifEnd = {0x00, 0x3B};
    const std::vector<uint8_t> iend = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // A padded marker: zeros from its end to the end of its sector.
    const auto padded = [](Medium& m, uint64_t at, const std::vector<uint8_t>& marker) {
        m.Put(at, marker);
        m.ZeroToSectorEnd(at + marker.size());
    };
    const auto jpeg = [&](std::function<void(Medium&)> rest) {
        return [=](Medium& m) {
            m.Put(0, JpegStart());
            rest(m);
        };
    };
    const MarkerCase cases[] = {
        {"JpegEndingAtByte100OfItsFirstSector", "jpg", 512, 1, 0,
         jpeg([&](Medium& m) { padded(m, 98, eoi); }), 100, 0},
        {"JpegEoiFollowedByDataReadsOnToThePaddedOne", "jpg", 512, 2, 0, jpeg([&](Medium& m) {
             // This EOI is followed by filler, so it is no end, and reading goes on into the
             // chunks.
             m.Put(98, eoi);
             padded(m, 512 + 1000, eoi);
             // Sector 133 lies in the second chunk (sectors 129..256), so both chunks are read.
             // The padded EOI at 1512 gives 1514.
             m.Boundary(1 + 128 + 4);
         }),
         512 + 1002, 2},
        {"JpegWithThumbnailEndsAtTheLastPaddedCandidate", "jpg", 512, 3, 0, jpeg([&](Medium& m) {
             padded(m, 512 + 1000, eoi);
             padded(m, 512 + kChunk + 5000, eoi);
             // The boundary at sector 258 lies in the third chunk. Both padded EOIs are seen, and
             // the later one, ending at 512 + kChunk + 5002, wins.
             m.Boundary(1 + 2 * 128 + 1);
         }),
         512 + kChunk + 5002, 3},
        // The rule looks at a chunk's first EOI only.
        {"JpegChunkWhoseFirstEoiIsUnpaddedGivesNoCandidate", "jpg", 512, 2, 0, jpeg([&](Medium& m) {
             m.Put(512 + 100, eoi);
             padded(m, 512 + 3000, eoi);
             // The first EOI at 612 is unpadded, so the padded one at 3512 is ignored. The
             // estimate stops at the boundary: 132 * 512 = 512 + kChunk + 3 * 512.
             m.Boundary(1 + 128 + 3);
         }),
         512 + kChunk + 3 * 512, 2},
        {"JpegEoiSplitAcrossTwoChunks", "jpg", 512, 3, 0, jpeg([&](Medium& m) {
             // The FF falls on the first chunk's last byte and the D9 on the second chunk's first
             // byte, so the marker ends at 512 + kChunk + 1.
             m.Put(512 + kChunk - 1, eoi);
             m.ZeroToSectorEnd(512 + kChunk + 1);
             m.Boundary(1 + 2 * 128 + 2);
         }),
         512 + kChunk + 1, 3},
        {"JpegEoiSplitBetweenFirstSectorAndFirstChunk", "jpg", 4096, 2, 0, jpeg([&](Medium& m) {
             // With 4096-byte sectors, the EOI spans the hit sector's last byte and the first
             // chunk's first byte, ending at 4097.
             m.Put(4095, eoi);
             m.ZeroToSectorEnd(4097);
             m.Boundary(1 + 16 + 1);
         }),
         4097, 2},
        {"JpegEndingInTheDevicesLastPartialChunk", "jpg", 512, 1, 10, jpeg([&](Medium& m) {
             // The medium ends 10 sectors into the second chunk.
             padded(m, 512 + kChunk + 5 * 512 + 10, eoi);
         }),
         512 + kChunk + 5 * 512 + 12, 2},
        {"JpegWith4096ByteSectorsReadsSixteenSectorChunks", "jpg", 4096, 3, 0, jpeg([&](Medium& m) {
             // Each chunk is 16 sectors here, so this EOI is in the second chunk. The boundary at
             // 34 is in the third chunk, giving 3 reads.
             padded(m, 4096 + kChunk + 300, eoi);
             m.Boundary(1 + 16 + 16 + 1);
         }),
         4096 + kChunk + 302, 3},
        {"GifSecondTrailerPaddedEndsItInTheFirstSector", "gif", 512, 1, 0,
         [&](Medium& m) {
             m.Put(0, std::string("GIF89a"));
             m.Put(200, gifEnd);
             // The unpadded trailer at 200 is skipped, and the padded one ends at 302 without any
             // chunk being read.
             padded(m, 300, gifEnd);
         },
         302, 0},
        {"GifTrailerInAChunk", "gif", 4096, 2, 0,
         [&](Medium& m) {
             m.Put(0, std::string("GIF89a"));
             m.Put(4096 + 7, gifEnd);
             // Unlike the JPEG rule, an unpadded trailer earlier in the chunk does not hide this
             // padded one, so the end is 4096 + 9002.
             padded(m, 4096 + 9000, gifEnd);
         },
         4096 + 9002, 1},
        {"PngIendSplitAcrossTwoChunks", "png", 512, 3, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
             // Three of IEND's eight bytes end the first chunk and five start the second, giving
             // an end of 512 + kChunk + 5. With the end found, the second read is the last.
             padded(m, 512 + kChunk - 3, iend);
         },
         512 + kChunk + 5, 2},
        // A later pack header belongs to the stream; a sequence end code does not end a
        // program stream.
        {"MpegProgramStreamEndsAtPaddedProgramEnd", "mpg", 512, 3, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8, 0, 0, 1, 0xBB}));
             m.Put(512 * 20,
                   Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8, 0, 0, 1, 0xBB}));
             padded(m, 512 * 30 + 40, Bytes({0, 0, 1, 0xB7}));
             // The padded code in the second chunk ends at 512 + kChunk + 604. The pack header at
             // sector 20 and the padded code at 512 * 30 + 40 do not end the stream.
             padded(m, 512 + kChunk + 600, Bytes({0, 0, 1, 0xB9}));
         },
         512 + kChunk + 604, 2},
        {"MpegElementaryStreamEndsAtPaddedSequenceEnd", "mpg", 512, 2, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({0, 0, 1, 0xB3, 0x02, 0x00, 0x20, 0x13, 0, 0, 1, 0xB8}));
             m.Put(512 * 3, Bytes({0, 0, 1, 0xB7}));  // followed by data: not the end
             // The padded code ends at 512 * 9 + 104, inside the first chunk, so one read.
             padded(m, 512 * 9 + 100, Bytes({0, 0, 1, 0xB7}));
         },
         512 * 9 + 104, 1},
        {"RealMediaEndsAfterTheEmptyIndex", "rm", 512, 2, 0,
         [&](Medium& m) {
             m.Put(0, std::string(".RMF"));
             // The twenty placed bytes end at 512 + 7020, and no zeros follow them.
             m.Put(512 + 7000,
                   Bytes({'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
         },
         512 + 7020, 1},
        // The mdat box runs past the medium, so only the producer text can end it.
        {"Mp4EndsAfterTheProducerText", "mp4", 512, 2, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}));
             // The size 0x7F000000 reaches far past this 257-sector medium.
             m.Put(0x18, Bytes({0x7F, 0, 0, 0, 'm', 'd', 'a', 't'}));
             m.Put(512 + 9000, std::string("freeIsoMedia File Produced by it"));
             // The 32 text bytes end at 512 + 9032, and the zeros after them pad that end.
             m.ZeroToSectorEnd(512 + 9000 + 32);
         },
         512 + 9032, 1},
        {"Mp3EndsAtTheLastId3v1TrailerBeforeTheBoundary", "mp3", 512, 3, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10}));
             m.Put(512 + 50, std::string("TAG"));
             m.Put(512 + kChunk + 100, std::string("TAG"));
             // Each "TAG" gives its start plus 128. The later one, at 512 + kChunk + 100, gives
             // 512 + kChunk + 228. The boundary at sector 260 makes the third chunk the last read.
             m.Boundary(1 + 2 * 128 + 3);
         },
         512 + kChunk + 228, 3},
        {"Mp3TrailerSplitAcrossChunks", "mp3", 512, 3, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10}));
             // "TAG" starts two bytes before the first chunk's end and is still found, ending at
             // its start + 128.
             m.Put(512 + kChunk - 2, std::string("TAG"));
             m.Boundary(1 + 2 * 128 + 3);
         },
         512 + kChunk - 2 + 128, 3},
        {"ApeEndsAfterTheTagFooter", "ape", 512, 2, 0,
         [&](Medium& m) {
             m.Put(0, std::string("MAC "));
             m.Put(512 + 500, std::string("APETAGEX\xD0\x07", 10));
             // Two tags are found, and the end is the second tag's start + 32: 1412 + 32 = 1444 =
             // 512 + 932.
             m.Put(512 + 900, std::string("APETAGEX\xD0\x07", 10));
         },
         512 + 932, 1},
        {"ApeWithOneTagEndsAtItsChunkEnd", "ape", 512, 2, 0,
         [&](Medium& m) {
             m.Put(0, std::string("MAC "));
             // With a single tag there is no closing pair, so the estimate runs to the end of the
             // chunk read, 512 + kChunk.
             m.Put(512 + 500, std::string("APETAGEX\xD0\x07", 10));
         },
         512 + kChunk, 1},
    };
    RunMarkerCases(cases);
}

// A marker after the next file's first sector belongs to that file: the boundary ends the
// estimate, else the deep scan would step over the next file. Every file here meets a JPEG at
// its sector 6 and has its own end at sector 9.
TEST(MediaSizeRulesTest, EndMarkersPastTheBoundaryBelongToTheNextFile) {
    const auto padded = [](Medium& m, uint64_t at, const std::vector<uint8_t>& marker) {
        m.Put(at, marker);
        m.ZeroToSectorEnd(at + marker.size());
    };
    const auto file = [&](std::vector<uint8_t> start, std::vector<uint8_t> end, bool pad) {
        return [=](Medium& m) {
            m.Put(0, start);
            // The boundary at sector 6 gives 6 * 512 = 3072, the answer every case here expects,
            // however its end is laid out.
            m.Boundary(6);
            if (pad) {
                padded(m, 9 * 512 + 100, end);
            } else {
                // Unpadded ends are used for rules whose end needs no zeros after it.
                m.Put(9 * 512 + 100, end);
            }
        };
    };
    const std::vector<uint8_t> apeTag = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
    const MarkerCase cases[] = {
        {"Gif", "gif", 512, 2, 0, file({'G', 'I', 'F', '8', '9', 'a'}, {0x00, 0x3B}, true), 3072,
         1},
        {"Png", "png", 512, 2, 0,
         file({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A},
              {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}, true),
         3072, 1},
        {"MpegProgramStream", "mpg", 512, 2, 0,
         file({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8, 0, 0, 1, 0xBB}, {0, 0, 1, 0xB9},
              true),
         3072, 1},
        {"RealMedia", "rm", 512, 2, 0,
         file({'.', 'R', 'M', 'F'},
              {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, false),
         3072, 1},
        {"ApeWithOneTag", "ape", 512, 2, 0, file({'M', 'A', 'C', ' '}, apeTag, false), 3072, 1},
        {"ApeWithTagBeforeAndFooterPast", "ape", 512, 2, 0,
         [&](Medium& m) {
             file({'M', 'A', 'C', ' '}, apeTag, false)(m);
             // A tag at sector 3, before the boundary, is not enough on its own to end the file,
             // so the estimate is still the boundary.
             m.Put(3 * 512, apeTag);
         },
         3072, 1},
        {"Mp4ProducerText", "mp4", 512, 2, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}));
             m.Put(0x18, Bytes({0x7F, 0, 0, 0, 'm', 'd', 'a', 't'}));
             m.Boundary(6);
             m.Put(9 * 512 + 100, std::string("freeIsoMedia File Produced by it"));
         },
         3072, 1},
        // A candidate of an earlier chunk stands when the next chunk's lies past the boundary.
        {"JpegCandidateBeforeTheBoundaryStands", "jpg", 512, 3, 0,
         [&](Medium& m) {
             m.Put(0, JpegStart());
             padded(m, 512 + 1000, {0xFF, 0xD9});
             m.Boundary(1 + 128 + 3);
             // The boundary at sector 132 starts at byte 67584 = 512 + kChunk + 1536. The padded
             // EOI 10 sectors into the second chunk comes later, so the earlier padded EOI at 1512
             // stands.
             padded(m, 512 + kChunk + 10 * 512 + 50, {0xFF, 0xD9});
         },
         512 + 1002, 2},
        {"Mp3CandidateBeforeTheBoundaryStands", "mp3", 512, 3, 0,
         [&](Medium& m) {
             m.Put(0, Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10}));
             m.Put(512 + 50, std::string("TAG"));
             m.Boundary(1 + 128 + 3);
             // This "TAG" is past the boundary at sector 132, so the trailer at 562 stands and
             // gives 562 + 128 = 690.
             m.Put(512 + kChunk + 10 * 512, std::string("TAG"));
         },
         512 + 50 + 128, 2},
    };
    RunMarkerCases(cases);
}

// A small MP3 holds its ID3v1 trailer in its first sector, after its ID3v2 tag; "TAG" inside the
// ID3v2 tag is frame text.
TEST(MediaSizeRulesTest, Mp3TrailerInTheFirstSector) {
    const MarkerCase cases[] = {
        {"TrailerAfterTheTag", "mp3", 4096, 1, 0,
         [](Medium& m) {
             m.Put(0, Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10}));
             m.Put(3000, std::string("TAG"));
             // The tag spans bytes 0..19, so "TAG" at 3000 counts and gives 3128. One chunk is
             // still read, and it reaches the boundary at sector 2.
             m.Boundary(2);
         },
         3128, 1},
        {"TextInsideTheTagIsNoTrailer", "mp3", 4096, 1, 0,
         [](Medium& m) {
             m.Put(0, Bytes({'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0x48}));  // 200 bytes of frames
             m.Put(100, std::string("TAG"));
             // "TAG" at 100 lies inside 10 + 200 tag bytes, so no trailer is found, and the
             // estimate is the boundary: 2 * 4096 = 8192.
             m.Boundary(2);
         },
         8192, 1},
    };
    RunMarkerCases(cases);
}

// Writes a big-endian size, then the first four characters of type. type must have at least four
// characters.
std::vector<uint8_t> Box(uint32_t size, const char* type) {
    return {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
            uint8_t(type[0]),    uint8_t(type[1]),    uint8_t(type[2]),   uint8_t(type[3])};
}

// A little-endian TIFF with one directory at 8: one strip at offset for size bytes, and the next
// directory pointer as given.
std::function<void(Medium&)> Tiff(uint32_t offset, uint32_t size, uint32_t nextDirectory) {
    return [=](Medium& m) {
        // The directory at 8 starts with its entry count, 3. The three 12-byte entries sit at 10,
        // 22 and 34, so the next-directory pointer lands at 46 = 10 + 3 * 12.
        m.Put(0, Bytes({'I', 'I', 0x2A, 0, 8, 0, 0, 0, 3, 0}));
        m.Put(10, Bytes({0x00, 0x01, 4, 0, 1, 0, 0, 0, 16, 0, 0, 0}));  // width 16
        m.Put(22, Bytes({0x11, 0x01, 4, 0, 1, 0, 0, 0}));               // strip offsets
        m.Put(30, Le32Bytes(offset));
        m.Put(34, Bytes({0x17, 0x01, 4, 0, 1, 0, 0, 0}));  // strip byte counts
        m.Put(42, Le32Bytes(size));
        // The cases expect an end of offset + size, e.g. 2000 + 3000 = 5000. A pointer back to 8
        // still ends there.
        m.Put(46, Le32Bytes(nextDirectory));
    };
}

// The walk of a file's own structure ends it where the read-ahead reaches that end first; a
// boundary before it still wins, so a lying size cannot skip over the next file.
TEST(MediaSizeRulesTest, StructuralEndsOfIsoMediaAndTiff) {
    const auto iso = [](const char* brand, std::function<void(Medium&)> rest) {
        return [=](Medium& m) {
            // The ftyp box covers bytes 0..0x17 with its brand at 8, so rest starts the next box
            // at 0x18.
            m.Put(0, Box(0x18, "ftyp"));
            m.Put(8, std::string(brand));
            rest(m);
        };
    };
    const MarkerCase cases[] = {
        {"Mp4EndsWhereAnUnknownBoxWouldBegin", "mp4", 512, 2, 0,
         iso("isom", [](Medium& m) { m.Put(0x18, Box(1000, "mdat")); }), 0x18 + 1000, 1},
        {"Mp4BoxWithA64BitSize", "mp4", 512, 3, 0,
         iso("isom",
             [](Medium& m) {
                 m.Put(0x18, Box(1, "mdat"));
                 // Size 1 means the box size comes from the eight bytes that follow. 0x11170 =
                 // 70000 gives an end of 0x18 + 70000, past the first chunk's end at 66048, so 2
                 // reads.
                 m.Put(0x20, Bytes({0, 0, 0, 0, 0, 1, 0x11, 0x70}));
             }),
         0x18 + 70000, 2},
        {"Mp4EndingInItsFirstSectorReadsNothing", "mp4", 512, 1, 0,
         iso("isom", [](Medium& m) { m.Put(0x18, Box(100, "moov")); }), 0x18 + 100, 0},
        {"ThreeGpBoxClaimingPastABoundaryEndsAtTheBoundary", "3gp", 512, 5, 0,
         iso("3gp4",
             [](Medium& m) {
                 m.Put(0x18, Box(200000, "mdat"));
                 // The box claims 200000 bytes, but the boundary caps it at 10 * 512.
                 m.Boundary(10);
             }),
         10 * 512, 1},
        {"QuickTimeBoxOfSizeZeroRunsToTheBoundary", "mov", 512, 2, 0,
         iso("qt  ",
             [](Medium& m) {
                 // Size 0 runs to the boundary at 9 * 512 = 4608.
                 m.Put(0x18, Box(0, "mdat"));
                 m.Boundary(9);
             }),
         9 * 512, 1},
        {"TiffEndsAfterItsStrip", "tif", 512, 2, 0, Tiff(2000, 3000, 0), 5000, 1},
        {"TiffDirectoryPointingAtItselfEnds", "tif", 512, 2, 0, Tiff(2000, 3000, 8), 5000, 1},
        {"TiffStripPastABoundaryEndsAtTheBoundary", "tif", 512, 6, 0,
         [](Medium& m) {
             // The strip would end at 302000, but the boundary caps it at 20 * 512 = 10240.
             Tiff(2000, 300000, 0)(m);
             m.Boundary(20);
         },
         20 * 512, 1},
        {"TiffEndingInItsFirstSectorReadsNothing", "tif", 512, 1, 0, Tiff(60, 200, 0), 260, 0},
    };
    RunMarkerCases(cases);
}

// Declared here so the cancel test can use them before their definitions. badPacket's default
// UINT64_MAX matches no packet index.
std::vector<uint8_t> MidiHeader(uint16_t tracks);
std::vector<uint8_t> Track(const char* id, uint32_t length);
std::function<void(Medium&)> Packets(uint64_t count, uint64_t badPacket = UINT64_MAX);

// Rows whose estimate is the next boundary or their limit. A sparse medium of zeros holds no
// boundary, so each estimate ends at its limit or at the device end.
TEST(MediaSizeRulesTest, BoundaryRulesStopAtTheirLimits) {
    // The device is 64 KiB longer than 512 + 256 MiB, so a 256 MiB limit after the hit sector
    // stops before the device end, and the two results can be told apart.
    constexpr uint64_t kMiB = 1 << 20;
    constexpr uint64_t kDeviceBytes = 512 + 256 * kMiB + kChunk;
    TempDir dir;
    const auto path = dir / "sparse.img";
    // The empty file is grown to full size, so every read of it returns zeros and no boundary is
    // found.
    WriteWholeFile(path, {});
    std::filesystem::resize_file(path, kDeviceBytes);
    SectorDevice device;
    ASSERT_EQ(OpenImageFile(device, path), 0);
    // The all-zero first sector holds no header, so each rule's answer comes only from its limit
    // or the device end.
    const std::vector<uint8_t> block(512, 0);
    const struct {
        const char* extension;
        uint64_t expected;
    } rows[] = {
        {"psd", 512 + 128 * kMiB}, {"tif", 512 + 128 * kMiB}, {"mp2", 512 + 256 * kMiB},
        {"mmf", 512 + 256 * kMiB}, {"fla", 512 + 256 * kMiB}, {"dbx", kDeviceBytes},
        {"pst", kDeviceBytes},     {"db", kDeviceBytes},      {"flv", kDeviceBytes},
        {"3gp", kDeviceBytes},     {"mts", kDeviceBytes},     {"mxf", kDeviceBytes},
        {"mov", kDeviceBytes},     {"gz", kDeviceBytes},      {"mkv", kDeviceBytes},
    };
    for (const auto& row : rows) {
        // The context is aimed again for each row, at sector 0 with 512-byte sectors.
        AimContext(device, 512, 0);
        const FileTypeSignature* signature = FindSignatureByExtension(row.extension);
        ASSERT_NE(signature, nullptr) << row.extension;
        EXPECT_EQ(signature->sizeRule(block.data(), 512), row.expected) << row.extension;
    }
    CloseDevice(device);
}

TEST(MediaSizeRulesTest, CancelDuringAnEstimateStopsReading) {
    // The "ts" and "mid" rules get real structure, so they keep reading. The other extensions
    // start on filler.
    for (const char* extension : {"jpg", "gif", "mpg", "ts", "mid", "mp3", "mp4", "tif"}) {
        // Four chunks give room for more reads after the second call, so exactly 2 calls shows
        // that reading stopped at the cancel.
        Medium medium(1 + 4 * 128, 512);
        if (std::string(extension) == "ts") Packets(1000)(medium);
        if (std::string(extension) == "mid") {
            medium.Put(0, MidiHeader(1));
            medium.Put(14, Track("MTrk", 1000000));
        }
        ProgressCount progress;
        progress.cancelOnCall = 1;
        // The returned size does not matter here; only the call count and the status stored in the
        // shared context are checked.
        medium.Estimate(extension, progress);
        EXPECT_EQ(progress.calls, 2) << extension;
        EXPECT_EQ(GetSignatureContext().cancelStatus, -9527) << extension;
    }
}

std::vector<uint8_t> MidiHeader(uint16_t tracks) {
    // Fourteen bytes with the track count big-endian at 10, so the first track header goes at 14.
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, uint8_t(tracks >> 8), uint8_t(tracks), 0, 0x60};
}

std::vector<uint8_t> Track(const char* id, uint32_t length) {
    // The four id bytes are followed by the length big-endian, making an eight-byte track header.
    std::vector<uint8_t> out(id, id + 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(length >> shift));
    return out;
}

TEST(MediaSizeRulesTest, MidiEndsAfterTheLastTrackOfItsHeader) {
    const MarkerCase cases[] = {
        {"MidiEndingInItsFirstSectorReadsNothing", "mid", 512, 1, 0,
         [](Medium& m) {
             m.Put(0, MidiHeader(2));
             m.Put(14, Track("MTrk", 10));
             // The first track ends at 14 + 8 + 10 = 32, and the second at 32 + 8 + 20 = 60, all
             // within the hit sector.
             m.Put(32, Track("MTrk", 20));
         },
         60, 0},
        {"MidiTrackHeaderStraddlingTwoChunks", "mid", 512, 3, 0,
         [](Medium& m) {
             m.Put(0, MidiHeader(3));
             // The data starts at 22, so this length makes the next header start at 512 + kChunk -
             // 3. Three of its bytes fall in the first chunk and five in the second.
             m.Put(14, Track("MTrk", uint32_t(512 + kChunk - 3 - 22)));
             m.Put(512 + kChunk - 3, Track("MTrk", 5000));
             // The third track starts at 512 + kChunk - 3 + 8 + 5000 and ends at 512 + kChunk +
             // 5113.
             m.Put(512 + kChunk + 5005, Track("MTrk", 100));
             m.Boundary(1 + 2 * 128 + 1);
         },
         512 + kChunk + 5113, 2},
        {"MidiChunkThatIsNoTrackLeavesTheEndToTheBoundary", "mid", 512, 1, 0,
         [](Medium& m) {
             m.Put(0, MidiHeader(3));
             m.Put(14, Track("MTrk", 100));
             // The first track ends at 14 + 8 + 100 = 122. The id at 122 is not "MTrk", so the
             // walk stops and the estimate is the boundary at 6 * 512.
             m.Put(122, Track("XFIR", 4));
             m.Boundary(6);
         },
         6 * 512, 1},
        // In 32 bits the next header would wrap back onto the first track.
        {"MidiTrackLengthNear4GiBDoesNotWrap", "mid", 512, 1, 0,
         [](Medium& m) {
             m.Put(0, MidiHeader(2));
             // In 64 bits the next header would be at 14 + 8 + 0xFFFFFFF8 = 0x100000006. In 32
             // bits that is 6. The expected answer is the boundary at 7 * 512.
             m.Put(14, Track("MTrk", 0xFFFFFFF8));
             m.Boundary(7);
         },
         7 * 512, 1},
        {"MidiNeverRunsPastItsLimit", "mid", 512, 128, 50,
         [](Medium& m) {
             m.Put(0, MidiHeader(1));
             // The 15 MiB track is cut at 512 + 0x800000. 8 MiB is exactly 128 chunks of 64 KiB,
             // matching 128 reads.
             m.Put(14, Track("MTrk", 15u << 20));
         },
         512 + 0x800000, 128},
    };
    RunMarkerCases(cases);
}

// Packets of 188 bytes from the file start; what follows them is no packet.
std::function<void(Medium&)> Packets(uint64_t count, uint64_t badPacket) {
    return [=](Medium& m) {
        // A packet is written only while its four header bytes fit in Room, so the device end can
        // cut the last packet's remaining bytes.
        for (uint64_t i = 0; i < count && i * 188 + 4 <= m.Room(); ++i) {
            // Only the first four bytes of each packet are written; the rest is filler. The bad
            // packet gets a different first byte.
            m.Put(i * 188, Bytes({uint8_t(i == badPacket ? 0x46 : 0x47), 0x01, 0x00, 0x10}));
        }
    };
}

TEST(MediaSizeRulesTest, TransportStreamEndsAfterItsLastWholePacket) {
    const MarkerCase cases[] = {
        // Nothing read after a broken packet can move the end: reading stops there.
        {"BrokenStreamStopsReading", "ts", 512, 4, 0, Packets(500), 500 * 188, 2},
        {"BrokenStreamStopsReadingWith4096ByteSectors", "ts", 4096, 4, 0, Packets(1000), 1000 * 188,
         3},
        // Packet 351 begins in the first chunk and ends in the second.
        {"PacketStraddlingTwoChunksIsChecked", "ts", 512, 4, 0, Packets(600, 351), 351 * 188, 1},
        {"PacketCutByTheDeviceEndIsNotCounted", "ts", 512, 2, 0, Packets(1000), 699 * 188, 2},
    };
    // Each case runs at hit 0 and hit 3. The medium grows by hit sectors, so the room from the hit
    // to the end stays the same.
    for (uint64_t hit : {0ull, 3ull}) {
        for (const MarkerCase& c : cases) {
            // These sectors, counted from the hit, are the sectors from RunMarkerCases plus the
            // hit sectors before the file.
            Medium medium(hit + 1 + c.chunks * (kChunk / c.ss) + c.extra, c.ss);
            medium.SetHit(hit);
            c.lay(medium);
            ProgressCount progress;
            EXPECT_EQ(medium.Estimate(c.extension, progress), c.expected) << c.name;
            EXPECT_EQ(progress.calls, c.chunksRead) << c.name;
            // A later block inside the stream is not taken for a new one.
            const auto& regions = GetSignatureContext().tsRegions;
            // The last sector the stream touches. For example, hit 3, 94000 bytes and ss 512:
            // 94000 / 512 rounds up to 184, so last = 3 + 184 - 1 = 186.
            const uint64_t last = hit + (c.expected + c.ss - 1) / c.ss - 1;
            EXPECT_EQ(regions, (std::vector<std::pair<uint64_t, uint64_t>>{{hit, last}})) << c.name;
        }
    }
}

}  // namespace
}  // namespace keldrin::test
