// IdentifyBlock runs only the rows whose key bytes a block carries; it must give exactly the
// answer of the plain table walk. Blocks that begin like each kind of file, on zero and random
// backgrounds, with every value at every key offset and with random bytes changed, are
// identified both ways in all four states of the context's flags, on a medium that holds what
// the device-reading checks look for behind each block.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "BlockText.h"
#include "Fixtures.h"
#include "ImageDevice.h"
#include "RealFiles.h"
#include "TempDir.h"
#include "signature/FileTypeSignature.h"
#include "signature/FormatCheck.h"

namespace keldrin {
namespace {

using test::BlockFromText;

// One matching header per check, and the variants where a check has several ways to match.
const char* const kHeaders[] = {
    "0:00 00 01 BA 44 00 04 00 04 01 01 89 C3 F8; 14:00 00 01 BB",
    "0:00 00 01 B3 02 00 20 13 FF FF E0 18; 12:00 00 01 B8",
    "0:00 00 00 1C 'ftypisom'",
    "0:00 00 00 1C 'ftypmp42'",
    "0:'.RMF' 00 00 00 12",
    "0:30 26 B2 75 8E 66 CF 11 A6 D9 00 AA 00 62 CE 6C",
    "0:'CWS' 0A",
    "0:'FWS' 05",
    "0:'RIFF' 00 10 00 00 'AVI LIST'",
    "0:'FLV' 01 05 00 00 00 09",
    "0:00 00 00 1C 'ftyp3gp4'",
    "0:1A 45 DF A3 A3 42 86 81 01",
    "0:00 00 00 00 47 40 00 10 00 00 B0 11 00 00 C1 00",
    "0:12 34 56 78 47 40 00 10 00 00 B0 11 00 00 C1 00",
    "0:06 0E 2B 34 02 05 01 01 0D 01 02 01 01 02 04 00",
    "0:'ID3' 03 00 00 00 00 0A",
    "0:'MThd' 00 00 00 06 00 01 00 02 01 E0 'MTrk'",
    "0:'MAC ' 96 0F",
    "0:'RIFF' 24 00 00 00 'WAVEfmt '",
    "0:00 00 00 14 'ftypqt  '",
    "0:'moov' 00 00 00 6C 'mvhd'",
    "0:FF FD E4 00",
    "0:'MMMD' 00 00",
    "0:'GIF89a' 10 00",
    "0:'BM' 36 04 00 00 00 00 00 00 36 00 00 00 28 00 00 00",
    "0:FF D8 FF E0 00 10 'JFIF' 00",
    "0:FF D8 FF E1 1F FE 'Exif' 00 00",
    "0:FF D8 FF DB 00 43 00",
    "0:89 50 4E 47 0D 0A 1A 0A 00 00 00 0D 'IHDR'",
    "0:'8BPS' 00 01",
    "0:'II' 2A 00 08 00 00 00",
    "0:'MM' 00 2A 00 00 00 08",
    "0:00 00 01 00 01 00; 6:10 10 00 00 01 00 20 00 00 01 00 00 16 00 00 00",
    "0:D0 CF 11 E0 A1 B1 1A E1",
    "0:D0 CF 11 E0 A1 B1 1A E1; 512:EC A5",
    "0:D0 CF 11 E0 A1 B1 1A E1; 512:'R' 00 'o' 00; 592:10 8D 81 64 9B 4F CF 11 86 EA 00 AA 00 B9 "
    "29 "
    "E8",
    "0:'%PDF-1.4' 0A",
    "0:1F 8B 08 00 00 00 00 00 02 03",
    "0:37 7A BC AF 27 1C",
    "0:'PK' 03 04 14 00 00 00 08 00",
    "0:'Rar!' 1A 07 00",
    "0:'MSCF' 00 00 00 00",
    "0:'MZ'; 60:80 00 00 00; 0x80:'PE' 00 00; 0x96:02 01",
    "0:'MZ'; 60:80 00 00 00; 0x80:'PE' 00 00; 0x96:02 21",
    "0:'MZ'; 60:80 00 00 00; 0x80:'PE' 00 00; 0x96:02 31",
    "0:FE EF 00 00",
    "0:'SQLite format 3' 00 10 00",
    "0:CF AD 12 FE C5 FD 74 6F",
    "0:'!BDN' 00 00 00 00 'SM'",
    "0:D0 CF 11 E0 00 00 00 00",
    "0:00 01 00 00 00 03 00 20 00 01 00 10; 12:'cmap'; 28:'glyf'; 44:'head'; 60:00 01 00 00",
};

// Files whose first sector sends a check to the medium: the sectors behind it decide.
const char* const kDeviceFiles[] = {"ExcelWorkbook",       "WordPackage", "ExcelPackage",
                                    "PresentationPackage", "Zip",         "TransportStream"};

// A start the identification sees, with what the medium holds from that sector on.
struct Seed {
    std::string name;
    std::vector<uint8_t> sectors;  // first sector = the block
};

// A transport stream of 188-byte packets: its first sector starts a stream; sector 47 starts
// with a packet too but continues the stream before it.
std::vector<uint8_t> PacketStream(size_t packets) {
    std::vector<uint8_t> stream = test::PseudoRandomBytes(packets * 188, 31);
    for (size_t i = 0; i < packets; ++i) {
        stream[i * 188] = 0x47;
        stream[i * 188 + 1] |= 0x40;  // never the all-zero bytes 1-3
    }
    return stream;
}

std::vector<Seed> MakeSeeds(const test::TempDir& dir) {
    std::vector<Seed> seeds;
    for (const char* text : kHeaders) seeds.push_back({text, BlockFromText(text, 4096)});
    for (const test::RealFile& f : test::RealFiles()) {
        for (const char* name : kDeviceFiles) {
            if (std::string(name) != f.name || !test::CanMake(f, nullptr)) continue;
            std::string error;
            std::vector<uint8_t> bytes = test::MakeRealFile(f, dir / f.name, &error);
            EXPECT_FALSE(bytes.empty()) << error;
            if (bytes.empty()) continue;
            bytes.resize((bytes.size() + 511) / 512 * 512);
            // The Open XML check's second way in: the content-types name at 31 of a sector
            // that does not start a local header.
            if (std::string(name) == "WordPackage") {
                std::vector<uint8_t> at31 = bytes;
                test::PatchBlock(at31, "0:00 00 00 00; 31:'[Content_Types].xml'");
                seeds.push_back({"content types at 31", at31});
            }
            seeds.push_back({f.name, std::move(bytes)});
        }
    }
    const std::vector<uint8_t> stream = PacketStream(200);
    seeds.push_back({"packets", stream});
    seeds.push_back(
        {"packets continued", std::vector<uint8_t>(stream.begin() + 47 * 512, stream.end())});
    return seeds;
}

// The byte offsets some check keys on.
std::set<uint8_t> KeyOffsets() {
    std::set<uint8_t> offsets;
    for (size_t row = 0; row < SignatureTableSize(); ++row) {
        const FormatCheck& check = SignatureRowCheck(row);
        for (uint8_t k = 0; k < check.keyCount; ++k) offsets.insert(check.keys[k].offset);
    }
    return offsets;
}

class DispatchMatchesWalk : public ::testing::Test {
protected:
    // Identifies the block both ways in all four flag states with the medium aimed at sector;
    // counts hits so that the test knows the blocks reached the checks.
    void Compare(const std::vector<uint8_t>& block, uint64_t sector, const std::string& what) {
        for (int flags = 0; flags < 4; ++flags) {
            medium_->Aim(sector, flags & 1, flags & 2);
            const SignatureHit fast = IdentifyBlock(block.data(), 512);
            medium_->Aim(sector, flags & 1, flags & 2);
            const SignatureHit walked = IdentifyBlockByWalk(block.data(), 512);
            ++compared_;
            if (walked.typeId != kNoMatchType) hitTypes_.insert(walked.typeId);
            if (fast.row != walked.row || fast.typeId != walked.typeId) {
                ++mismatches_;
                if (mismatches_ <= 20) {
                    ADD_FAILURE() << what << " (continuation " << (flags & 1) << ", after MTS "
                                  << (flags >> 1) << "): dispatch "
                                  << (fast.row ? fast.row->extension : "-") << "/" << fast.typeId
                                  << ", walk " << (walked.row ? walked.row->extension : "-") << "/"
                                  << walked.typeId;
                }
            }
        }
    }

    test::TempDir dir_;
    std::unique_ptr<test::ImageDevice> medium_;
    size_t compared_ = 0;
    size_t mismatches_ = 0;
    std::set<int32_t> hitTypes_;
};

TEST_F(DispatchMatchesWalk, OnBlocksSeededWithEveryChecksKeyBytes) {
    const std::vector<Seed> seeds = MakeSeeds(dir_);

    // Each seed behind one sector of random bytes, so that the transport-stream check reads a
    // sector before it.
    test::ImageBuilder image;
    std::vector<uint64_t> at;
    uint64_t next = 0;
    for (const Seed& seed : seeds) {
        image.Place(next, test::PseudoRandomBytes(512, uint32_t(next)));
        at.push_back(next + 1);
        image.Place(next + 1, seed.sectors);
        next += 2 + seed.sectors.size() / 512;
    }
    // "packets continued" really continues "packets": lay the stream out whole.
    image.Place(next, PacketStream(200));
    const uint64_t continued = next + 47;
    next += 200 * 188 / 512 + 2;
    image.Reserve(next + 64);
    medium_ = std::make_unique<test::ImageDevice>(image.bytes());
    ASSERT_TRUE(medium_->open());

    const std::set<uint8_t> keyOffsets = KeyOffsets();
    std::mt19937 rng(7);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const uint64_t sector = seeds[i].name == "packets continued" ? continued : at[i];
        const int backgrounds = i < std::size(kHeaders) ? 2 : 1;
        for (int background = 0; background < backgrounds; ++background) {
            std::vector<uint8_t> base(seeds[i].sectors.begin(), seeds[i].sectors.begin() + 512);
            if (background == 1) {
                base = test::PseudoRandomBytes(512, uint32_t(i + 100));
                test::PatchBlock(base, seeds[i].name);
            }
            Compare(base, sector, seeds[i].name);
            for (uint8_t offset : keyOffsets) {
                std::vector<uint8_t> block = base;
                for (int v = 0; v < 256; ++v) {
                    block[offset] = uint8_t(v);
                    Compare(block, sector,
                            seeds[i].name + ", byte " + std::to_string(offset) + " = " +
                                std::to_string(v));
                }
            }
            for (int trial = 0; trial < 150; ++trial) {
                std::vector<uint8_t> block = base;
                const int changes = 1 + int(rng() % 3);
                std::string what = seeds[i].name + ", changed";
                for (int c = 0; c < changes; ++c) {
                    const size_t offset = rng() % 64;
                    block[offset] = uint8_t(rng());
                    what += " " + std::to_string(offset);
                }
                Compare(block, sector, what);
            }
        }
    }
    EXPECT_EQ(mismatches_, 0u) << "of " << compared_;
    // The seeds reached every kind of answer, the device-reading ones included.
    for (int32_t type : {0, 1, 2, 3, 4, 6, 20, 35, 44, 47}) {
        EXPECT_TRUE(hitTypes_.count(type)) << "no block was identified as type " << type;
    }
    for (size_t row = 0; row < SignatureTableSize(); ++row) {
        const int32_t type = SignatureTable()[row].typeId;
        if (type == 7) continue;  // mso07 is never answered
        EXPECT_TRUE(hitTypes_.count(type)) << SignatureTable()[row].extension;
    }
}

}  // namespace
}  // namespace keldrin
