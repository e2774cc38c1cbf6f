// Real files carved out of one image, on 512- and 4096-byte sectors, as the deep scan does it:
// every sector offered to ProcessSector, the walk moving on by the step it answers, each found file
// copied out through RecoverEntry (and ExtractPreview). A file comes out byte-identical, or with
// the known shortfall of its rule: a rule without an end of its own runs to the next recognised
// file, and an end marker with other bytes after it in its sector is no end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "RealFiles.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "signature/CFileTypeRecovery.h"
#include "signature/FileTypeSignature.h"

namespace keldrin::test {
namespace {

struct Made {
    const RealFile* row;
    std::vector<uint8_t> bytes;
};

// Makes every row whose tools are there, two at a time.
std::vector<Made> MakeAll(const TempDir& dir, std::vector<std::string>* errors,
                          std::vector<std::string>* skipped) {
    std::vector<const RealFile*> rows;
    for (const RealFile& f : RealFiles()) {
        std::string why;
        if (CanMake(f, &why)) {
            rows.push_back(&f);
        } else {
            skipped->push_back(std::string(f.name) + ": " + why);
        }
    }
    std::vector<std::vector<uint8_t>> bytes(rows.size());
    std::vector<std::string> failures(rows.size());
    auto work = [&](size_t first) {
        for (size_t i = first; i < rows.size(); i += 2) {
            bytes[i] = MakeRealFile(*rows[i], dir / rows[i]->name, &failures[i]);
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    std::vector<Made> made;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (bytes[i].empty()) {
            errors->push_back(failures[i]);
        } else {
            made.push_back({rows[i], std::move(bytes[i])});
        }
    }
    return made;
}

struct Placement {
    const Made* made;
    bool zeroTail;  // zeros from the file's end to its sector end, else random bytes
    uint64_t sector = 0;
    uint64_t sectors = 0;  // sectors the file touches
};

std::string Describe(const Placement& p) {
    std::ostringstream out;
    out << p.made->row->name << (p.zeroTail ? " (zeros after it)" : " (random bytes after it)")
        << " at sector " << p.sector << ", " << p.made->bytes.size() << " bytes";
    return out.str();
}

// The files in a fixed shuffled order, each after 0 to 2 sectors of random bytes. A file whose
// rule ends at a padded marker or at the end of its structure is laid out twice, once with each
// kind of tail.
struct Layout {
    uint32_t sectorSize = 512;
    std::vector<Placement> placements;
    std::vector<uint8_t> image;
};

Layout LayOut(const std::vector<Made>& made, uint32_t seed, uint32_t sectorSize) {
    std::mt19937 rng(seed);
    Layout layout;
    layout.sectorSize = sectorSize;
    for (const Made& m : made) {
        if (m.row->carve == Carve::kPaddedEnd || m.row->carve == Carve::kStructureEnd) {
            layout.placements.push_back({&m, true});
            layout.placements.push_back({&m, false});
        } else {
            layout.placements.push_back({&m, rng() % 2 == 0});
        }
    }
    for (size_t i = layout.placements.size(); i > 1; --i) {
        std::swap(layout.placements[i - 1], layout.placements[rng() % i]);
    }
    uint64_t sector = 4;
    for (Placement& p : layout.placements) {
        sector += rng() % 3;
        p.sector = sector;
        p.sectors = (p.made->bytes.size() + sectorSize - 1) / sectorSize;
        sector += p.sectors;
    }
    sector += 8;
    layout.image = PseudoRandomBytes(size_t(sector * sectorSize), seed);
    for (const Placement& p : layout.placements) {
        uint8_t* at = layout.image.data() + p.sector * sectorSize;
        std::copy(p.made->bytes.begin(), p.made->bytes.end(), at);
        if (p.zeroTail) {
            std::fill(at + p.made->bytes.size(), at + p.sectors * sectorSize, 0);
        }
    }
    return layout;
}

// What RecoverEntry must give for the placement at index i.
std::vector<uint8_t> Expected(const Layout& layout, size_t i) {
    const Placement& p = layout.placements[i];
    const std::vector<uint8_t>& file = p.made->bytes;
    const uint32_t ss = layout.sectorSize;
    bool toNext = p.made->row->carve == Carve::kToNextFile;
    if (p.made->row->carve == Carve::kPaddedEnd) {
        toNext = !p.zeroTail && file.size() % ss != 0;
    }
    if (!toNext) return file;
    uint64_t next = layout.image.size() / ss;
    for (size_t j = i + 1; j < layout.placements.size(); ++j) {
        if (layout.placements[j].made->row->carve != Carve::kNotRecognised) {
            next = layout.placements[j].sector;
            break;
        }
    }
    const auto* begin = layout.image.data() + p.sector * ss;
    return {begin, layout.image.data() + next * ss};
}

// The placement whose sectors hold the sector, or null.
const Placement* PlacementHolding(const Layout& layout, uint64_t sector) {
    for (const Placement& p : layout.placements) {
        if (sector >= p.sector && sector < p.sector + std::max<uint64_t>(p.sectors, 1)) return &p;
    }
    return nullptr;
}

// The files are made once for both sector sizes.
const std::vector<Made>& MadeFiles(const TempDir& dir) {
    static std::vector<Made> made;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::vector<std::string> errors;
        std::vector<std::string> skipped;
        made = MakeAll(dir, &errors, &skipped);
        for (const std::string& e : errors) ADD_FAILURE() << "fixture failed: " << e;
        for (const std::string& s : skipped) std::printf("skipped: %s\n", s.c_str());
    }
    return made;
}

class RealFilesCarve : public ::testing::TestWithParam<uint32_t> {
protected:
    static void SetUpTestSuite() { files_ = new TempDir; }
    static void TearDownTestSuite() {
        delete files_;
        files_ = nullptr;
    }
    static TempDir* files_;
};

TempDir* RealFilesCarve::files_ = nullptr;

TEST_P(RealFilesCarve, EachFileComesOutWholeOrWithItsRulesKnownShortfall) {
    const uint32_t ss = GetParam();
    TempDir dir;
    ScopedEnv home("XDG_DATA_HOME", (dir / "home").string());
    const std::vector<Made>& made = MadeFiles(*files_);
    ASSERT_FALSE(made.empty());

    const Layout layout = LayOut(made, 20240601, ss);
    WriteWholeFile(dir / "card.img", layout.image);

    CFileTypeRecovery engine;
    ASSERT_EQ(engine.OpenImage(dir / "card.img", 1), 0);
    ASSERT_NE(engine.Store(), nullptr);
    // A disk with 4096-byte sectors counts its sectors in that size.
    engine.Device().sectorCount = layout.image.size() / ss;
    GetSignatureContext().tsRegions.clear();
    GetSignatureContext().tsContinuation = false;
    GetSignatureContext().previousHitWasMts = false;

    const uint64_t total = layout.image.size() / ss;
    uint64_t found = 0;
    for (uint64_t s = 0; s < total;) {
        uint64_t step = 1;
        const int32_t rc =
            engine.ProcessSector(int32_t(ss), layout.image.data() + s * ss, int32_t(ss), s, s,
                                 total, -1, &engine.Device(), &step, &found);
        ASSERT_TRUE(rc == 0 || rc == 87) << "sector " << s << ": " << rc;
        ASSERT_GE(step, 1u);
        s += step;
    }

    std::vector<ScanEntry> entries;
    ASSERT_EQ(engine.ListChildren(nullptr, 0, entries), 0);
    EXPECT_EQ(entries.size(), found);
    std::map<uint64_t, ScanEntry> bySector;
    for (const ScanEntry& e : entries) bySector[e.entrySector] = e;

    for (size_t i = 0; i < layout.placements.size(); ++i) {
        const Placement& p = layout.placements[i];
        SCOPED_TRACE(Describe(p));
        const auto it = bySector.find(p.sector);
        if (p.made->row->carve == Carve::kNotRecognised) {
            EXPECT_EQ(it, bySector.end()) << "recognised as " << it->second.name;
            continue;
        }
        if (it == bySector.end()) {
            const auto before = bySector.lower_bound(p.sector);
            std::string swallowed;
            if (before != bySector.begin()) {
                const ScanEntry& prev = std::prev(before)->second;
                swallowed = std::string(" (the entry before it, ") + prev.name + ", is " +
                            std::to_string(prev.size) + " bytes long)";
            }
            ADD_FAILURE() << "not found" << swallowed;
            continue;
        }
        const ScanEntry& entry = it->second;
        EXPECT_EQ(std::string(entry.name), std::to_string(p.sector) + "." + p.made->row->extension);
        const auto out = dir / "recovered" / entry.name;
        ASSERT_EQ(engine.RecoverEntry(&entry, out, 0), 0);
        const std::vector<uint8_t> got = ReadWholeFile(out);
        const std::vector<uint8_t> want = Expected(layout, i);
        EXPECT_EQ(got.size(), want.size())
            << "the file itself is " << p.made->bytes.size() << " bytes";
        EXPECT_TRUE(got == want) << "recovered bytes differ";

        // The preview copies the same bytes, into its temporary file or into memory.
        std::string previewPath;
        std::vector<uint8_t> memory(got.size() + 1);
        uint32_t capacity = uint32_t(memory.size());
        ASSERT_EQ(
            engine.ExtractPreview(&entry, &previewPath, memory.data(), &capacity, nullptr, nullptr),
            0);
        if (previewPath.empty()) {
            memory.resize(capacity);
            EXPECT_TRUE(memory == got) << "preview in memory differs";
        } else {
            EXPECT_TRUE(ReadWholeFile(previewPath) == got) << "preview file differs";
        }
    }

    // Nothing is found where no file starts.
    for (const auto& [sector, entry] : bySector) {
        bool start = false;
        for (const Placement& p : layout.placements) start = start || p.sector == sector;
        if (start) continue;
        const Placement* inside = PlacementHolding(layout, sector);
        ADD_FAILURE() << entry.name << " found inside "
                      << (inside ? Describe(*inside) : std::string("random bytes"));
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, RealFilesCarve, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Sectors" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace keldrin::test
