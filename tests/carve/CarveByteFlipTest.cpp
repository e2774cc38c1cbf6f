// Bytes flipped in real files laid out on an image (their headers, their last sector where
// central directories, trailers and index boxes sit, and anywhere between), then the sweep the
// deep scan makes: every sector offered to ProcessSector and the walk moving on by the step it
// answers. The size rules walk damaged structures without reading out of bounds or hanging, every
// entry previews and recovers inside the image, and each file none of whose bytes was flipped
// comes out byte-identical, unless a damaged file before it claimed its sectors. Seeds: see
// Damage.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Damage.h"
#include "Fixtures.h"
#include "RealFiles.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "engine/ScanLogCatalogue.h"
#include "signature/CFileTypeRecovery.h"
#include "signature/FileTypeSignature.h"

namespace keldrin::test {
namespace {

constexpr uint32_t kFlipsPerSeed = 12;
constexpr uint32_t kSector = 512;

// Files whose size rules walk a structure to an end of their own (ZIP and 7z directories, CAB
// folders, compound-document sectors, PDF trailers, ISO boxes, TIFF directories, RIFF and ASF
// headers, MIDI tracks, transport packets, JPEG markers, PNG chunks, GIF blocks, font tables).
const char* const kRows[] = {
    "JpegWithExifThumbnail",
    "JpegProgressive",
    "PngSpanningChunks",
    "GifAnimated",
    "TiffTwoPagesBigEndian",
    "TiffTiledLzw",
    "Zip",
    "ZipSpanningChunks",
    "SevenZipWithPackedHeader",
    "Cabinet",
    "ExcelWorkbook",
    "ShippedPdf",
    "LinearizedPdf",
    "Mp4",
    "Mp4MovieBoxFirst",
    "QuickTime",
    "TransportStream",
    "Avi",
    "Asf",
    "MidiThreeTracksSpanningChunks",
    "Wav",
    "Mp3WithId3AndTrailer",
    "DejaVuFont",
};

struct Placed {
    const RealFile* row;
    std::vector<uint8_t> bytes;
    uint64_t sector = 0;
    ByteRange range() const { return {sector * kSector, sector * kSector + bytes.size()}; }
};

// The rows' files, made two at a time; rows whose tools are missing are left out.
std::vector<Placed> MakeFiles(const TempDir& dir) {
    std::vector<const RealFile*> rows;
    for (const char* name : kRows) {
        for (const RealFile& f : RealFiles()) {
            std::string why;
            if (std::strcmp(f.name, name) != 0) continue;
            EXPECT_NE(f.carve, Carve::kToNextFile) << name << " has no end of its own";
            if (CanMake(f, &why)) {
                rows.push_back(&f);
            } else {
                std::printf("skipped: %s: %s\n", name, why.c_str());
            }
        }
    }
    std::vector<Placed> placed(rows.size());
    std::vector<std::string> errors(rows.size());
    auto work = [&](size_t first) {
        for (size_t i = first; i < rows.size(); i += 2) {
            placed[i].row = rows[i];
            placed[i].bytes = MakeRealFile(*rows[i], dir / rows[i]->name, &errors[i]);
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_FALSE(placed[i].bytes.empty()) << errors[i];
    }
    std::erase_if(placed, [](const Placed& p) { return p.bytes.empty(); });
    return placed;
}

// Lays the files out one after another, each on its own sectors with zeros after it and zero
// sectors between (zeros are nothing the table recognises).
std::vector<uint8_t> LayOut(std::vector<Placed>& files) {
    std::mt19937 rng(20240601);
    std::shuffle(files.begin(), files.end(), rng);
    uint64_t sector = 2;
    for (Placed& p : files) {
        p.sector = sector;
        sector += (p.bytes.size() + kSector - 1) / kSector + 1 + rng() % 2;
    }
    std::vector<uint8_t> image((sector + 4) * kSector, 0);
    for (const Placed& p : files)
        std::copy(p.bytes.begin(), p.bytes.end(), &image[p.range().begin]);
    return image;
}

struct Tally {
    size_t spared = 0, identical = 0, claimed = 0, entries = 0;
};

// One sweep of the image as it is on disk; the files hit by a flip are damaged.
void SweepAndCheck(const std::filesystem::path& image, const std::vector<uint8_t>& bytes,
                   const std::vector<Placed>& files, const std::vector<uint64_t>& flips,
                   const std::filesystem::path& out, Tally& tally) {
    ScanLogCatalogue::GetCatalogue()->BeginNewLogFolder();
    CFileTypeRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 1), 0);
    GetSignatureContext().tsRegions.clear();
    GetSignatureContext().tsContinuation = false;
    GetSignatureContext().previousHitWasMts = false;
    const uint64_t total = bytes.size() / kSector;
    uint64_t found = 0;
    for (uint64_t s = 0; s < total;) {
        uint64_t step = 1;
        const int32_t rc =
            engine.ProcessSector(int32_t(kSector), bytes.data() + s * kSector, int32_t(kSector), s,
                                 s, total, -1, &engine.Device(), &step, &found);
        ASSERT_TRUE(rc == 0 || rc == 87) << "sector " << s << ": " << rc;
        ASSERT_GE(step, 1u) << "sector " << s;
        s += step;
    }
    std::vector<ScanEntry> entries;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, entries), 0);
    tally.entries += entries.size();

    std::vector<uint8_t> memory(64 * 1024);
    std::vector<bool> damaged(files.size());
    for (size_t i = 0; i < files.size(); ++i) damaged[i] = AnyInside(flips, {files[i].range()});
    auto damagedFileAt = [&](uint64_t sector) {
        for (size_t i = 0; i < files.size(); ++i) {
            const ByteRange r = files[i].range();
            if (damaged[i] && sector * kSector >= r.begin && sector * kSector < r.end) return true;
        }
        return false;
    };
    for (const ScanEntry& e : entries) {
        uint32_t capacity = uint32_t(memory.size());
        engine.ExtractPreview(&e, nullptr, memory.data(), &capacity, nullptr, nullptr);
        EXPECT_LE(capacity, std::min<uint64_t>(memory.size(), e.size)) << e.name;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (damaged[i]) continue;
        const Placed& p = files[i];
        ++tally.spared;
        const auto at = std::find_if(entries.begin(), entries.end(),
                                     [&](const ScanEntry& e) { return e.entrySector == p.sector; });
        if (at == entries.end()) {
            // Only a damaged file's estimate may run over it.
            const auto over = std::find_if(entries.begin(), entries.end(), [&](const ScanEntry& e) {
                return e.entrySector < p.sector &&
                       e.entrySector * kSector + e.size > p.range().begin;
            });
            ASSERT_NE(over, entries.end()) << p.row->name << " was spared but is not found";
            EXPECT_TRUE(damagedFileAt(over->entrySector))
                << p.row->name << " was spared but " << over->name << " (" << over->size
                << " bytes) runs over it";
            ++tally.claimed;
            continue;
        }
        const std::filesystem::path target = out / at->name;
        ASSERT_EQ(engine.RecoverEntry(&*at, target, 0), 0) << p.row->name;
        const bool same = ReadWholeFile(target) == p.bytes;
        EXPECT_TRUE(same) << p.row->name << " was spared but is not recovered byte-identical ("
                          << at->size << " bytes for " << p.bytes.size() << ")";
        tally.identical += same ? 1 : 0;
    }
    // The damaged ones: whatever their rules made of them, the copy ends inside the image.
    for (const ScanEntry& e : entries) {
        const std::filesystem::path target = out / ("any-" + std::string(e.name));
        if (engine.RecoverEntry(&e, target, 0) != 0) continue;
        EXPECT_LE(std::filesystem::file_size(target), std::min<uint64_t>(e.size, bytes.size()))
            << e.name;
    }
    std::filesystem::remove_all(out);
}

TEST(CarveByteFlips, SparedFilesComeOutByteIdenticalAndDamagedStructuresStayInBounds) {
    TempDir dir;
    ScopedEnv home("XDG_DATA_HOME", (dir / "home").string());
    ScanLogCatalogue::ResetForTesting();
    std::vector<Placed> files = MakeFiles(dir);
    ASSERT_GE(files.size(), 10u);
    const std::vector<uint8_t> pristine = LayOut(files);
    const std::filesystem::path image = dir / "card.img";

    // Undamaged first: every file is found at its sector and comes out whole.
    Tally clean;
    WriteWholeFile(image, pristine);
    ASSERT_NO_FATAL_FAILURE(SweepAndCheck(image, pristine, files, {}, dir / "out", clean));
    ASSERT_EQ(clean.identical, files.size());

    std::vector<FlipTarget> targets(3);
    for (const Placed& p : files) {
        const ByteRange r = p.range();
        targets[0].ranges.push_back({r.begin, std::min(r.end, r.begin + 64)});
        targets[1].ranges.push_back(
            {std::max(r.begin, r.end - std::min<uint64_t>(r.end, 512)), r.end});
        targets[2].ranges.push_back(r);
    }
    Tally tally;
    size_t seeds = 0;
    for (uint32_t seed : DamageSeeds()) {
        DAMAGE_SEED(seed);
        ++seeds;
        std::vector<uint8_t> bytes = pristine;
        const std::vector<uint64_t> flips =
            FlipBytes(bytes, targets, FlipsForSeed(kFlipsPerSeed, seed), seed);
        WriteWholeFile(image, bytes);
        ASSERT_NO_FATAL_FAILURE(SweepAndCheck(image, bytes, files, flips, dir / "out", tally));
    }
    std::printf(
        "[carve flips] %zu files, %zu seeds x %u-%u flips; spared %zu, recovered "
        "byte-identical %zu, claimed by a damaged file before them %zu; %zu entries\n",
        files.size(), seeds, kFlipsPerSeed, 4 * kFlipsPerSeed, tally.spared, tally.identical,
        tally.claimed, tally.entries);
    ScanLogCatalogue::ResetForTesting();
}

}  // namespace
}  // namespace keldrin::test
