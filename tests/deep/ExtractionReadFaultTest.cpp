// Copying found files out of a failing medium, for every engine that finds files: the fast FAT
// and fast NTFS scans, the deep FAT scan's lost folders and the signature scan's carved files.
// A bad sector in one file's data fails that file with 30 (its readable head kept, never a short
// file passed off as recovered) and its preview with 30; every other file still comes back
// byte-identical. Reads that deliver less than asked change nothing. A device gone at the first
// read fails every file and preview with 21. The media are made by mkfs.fat, mtools, mkntfs and
// ImageMagick; the faults come from the sector device's test seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include "DeepFixture.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "engine/PreviewTypes.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/AppPaths.h"
#include "platform/Errors.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin::test {
namespace {

std::string NameOf(const ScanEntry& e) {
    return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

std::filesystem::path NtfsFixture() {
    const char* s = std::getenv("KELDRIN_SOURCE_DIR");
    const std::filesystem::path root =
        s ? std::filesystem::path(s) : std::filesystem::path(__FILE__).parent_path() / "../..";
    return root / "tests/ntfs/fixtures/main.img.gz";
}

// One scanned medium: the engine to copy with and the files it found.
struct Scanned {
    std::filesystem::path image;
    std::unique_ptr<IFileRecoveryParse> engine;
    std::vector<ScanEntry> files;  // with data: size > 0
};

std::vector<ScanEntry> FilesOf(IFileRecoveryParse& engine, uint32_t origin) {
    const std::string all = std::string(kImageTypes) + "|" + kAudioTypes + "|" + kDocumentTypes +
                            "|" + kVideoTypes + "|" + kArchiveTypes + "|*.other|*.bin|*.txt";
    std::vector<ScanEntry> found, files;
    engine.SearchEntries(all, found);
    for (const ScanEntry& e : found)
        if (!e.isFolder && e.size > 0 && e.origin == origin) files.push_back(e);
    return files;
}

// The NTFS volume the NTFS tests share, unpacked to image; false when the tree lacks it.
bool UnpackNtfs(const std::filesystem::path& image) {
    if (!std::filesystem::exists(NtfsFixture())) return false;
    EXPECT_TRUE(RunOrFail("gzip -dc " + ShellQuote(NtfsFixture().string()) + " > " +
                          ShellQuote(image.string())));
    return true;
}

// s.image scanned by a fast engine in a scan log of its own, with the files of its origin.
template <typename Engine>
void ScanFast(Scanned& s, uint32_t origin) {
    BeginNewScanLog();
    auto engine = std::make_unique<Engine>();
    EXPECT_EQ(engine->OpenImage(s.image, 1), kErrorSuccess);
    EXPECT_EQ(engine->Scan(nullptr), kErrorSuccess);
    s.files = FilesOf(*engine, origin);
    s.engine = std::move(engine);
}

// s.image scanned by the deep engine, with the files one of its engines found.
void ScanDeep(Scanned& s, uint32_t origin, bool wholeRegion = false) {
    DeepEngine deep = OpenDeep(s.image);
    if (!deep.deep) return;
    if (wholeRegion) deep->SetWholeRegion(true);
    EXPECT_EQ(deep->Scan(nullptr), kErrorSuccess);
    s.files = FilesOf(*deep.deep, origin);
    s.engine = std::move(deep.owner);
}

Scanned FastFat(const std::filesystem::path& dir) {
    Scanned s;
    s.image = dir / "fat.img";
    FatImage image(s.image, 16, 8 * 1024, "-s 2");
    image.Put(JpegLike(30000, 1), "/A.JPG");
    image.Put(PseudoRandomBytes(25000, 2), "/B.BIN");
    image.Put(JpegLike(41000, 3), "/C.JPG");
    image.Put(PseudoRandomBytes(9000, 4), "/D.TXT");
    for (const char* path : {"/A.JPG", "/B.BIN", "/C.JPG", "/D.TXT"}) image.Delete(path);
    ScanFast<CFastFatRecovery>(s, kOriginFastFat);
    return s;
}

Scanned FastNtfs(const std::filesystem::path& dir) {
    Scanned s;
    s.image = dir / "ntfs.img";
    if (UnpackNtfs(s.image)) ScanFast<CFastNtfsRecovery>(s, kOriginFastNtfs);
    return s;
}

// The same NTFS volume swept whole: the deep NTFS scan lists the records it meets.
Scanned DeepNtfs(const std::filesystem::path& dir) {
    Scanned s;
    s.image = dir / "ntfs.img";
    if (UnpackNtfs(s.image)) ScanDeep(s, kOriginDeepNtfs, true);
    return s;
}

// A card quick-formatted after the photos were taken: the deep FAT scan finds them in their
// lost folder.
Scanned DeepFat(const std::filesystem::path& dir) {
    Scanned s;
    s.image = dir / "card.img";
    FatImage image(s.image, 32, 40 * 1024, "-s 1 -n CAMERA");
    image.MakeDir("/DCIM");
    image.MakeDir("/DCIM/100CAM");
    for (int i = 1; i <= 3; ++i) {
        image.Put(MakePicture("jpg", 40 + i, 200 + 20 * i, 150),
                  "/DCIM/100CAM/IMG_000" + std::to_string(i) + ".JPG");
    }
    EXPECT_TRUE(RunOrFail("mkfs.fat -F 32 -s 1 -n CAMERA --invariant " +
                          ShellQuote(s.image.string()) + " >/dev/null 2>&1"));
    ScanDeep(s, kOriginDeepFat);
    return s;
}

// No file system: the pictures are carved by their signatures.
Scanned Carved(const std::filesystem::path& dir) {
    Scanned s;
    s.image = dir / "raw.img";
    WriteImage(s.image, 8192,
               {{100, MakePicture("jpg", 51, 300, 200), "jpg"},
                {1500, MakePicture("png", 52, 120, 90), "png"},
                {3000, MakePicture("gif", 53, 100, 80), "gif"},
                {5000, MakePicture("jpg", 54, 260, 180), "jpg"}});
    ScanDeep(s, kOriginSignature);
    return s;
}

struct EngineCase {
    const char* label;
    Scanned (*make)(const std::filesystem::path&);
    size_t minFiles;
};

class ExtractionReadFault : public DeepTest, public ::testing::WithParamInterface<EngineCase> {
protected:
    int32_t Recover(const ScanEntry& e, const std::filesystem::path& to) {
        engine_->SetProgressCallback(nullptr, nullptr, nullptr, 100);
        return engine_->RecoverEntry(&e, to, 0);
    }
    // The preview's result; bytes receives what it produced when it succeeded.
    int32_t Preview(const ScanEntry& e, std::vector<uint8_t>* bytes, std::string* path) {
        std::vector<uint8_t> memory(size_t(e.size) + 4096);
        uint32_t capacity = uint32_t(memory.size());
        path->clear();
        const int32_t rc =
            engine_->ExtractPreview(&e, path, memory.data(), &capacity, nullptr, nullptr);
        if (rc == kErrorSuccess) {
            *bytes = path->empty() ? std::vector<uint8_t>(memory.begin(), memory.begin() + capacity)
                                   : ReadWholeFile(*path);
        }
        return rc;
    }
    IFileRecoveryParse* engine_ = nullptr;
};

TEST_P(ExtractionReadFault, FailingFileIsReportedWithItsErrorAndTheOthersComeBackWhole) {
    const EngineCase& c = GetParam();
    Scanned s = c.make(dir_.path());
    if (!s.engine && std::string(c.label).find("Ntfs") != std::string::npos)
        GTEST_SKIP() << "no NTFS fixture";
    ASSERT_NE(s.engine, nullptr);
    ASSERT_GE(s.files.size(), c.minFiles);
    engine_ = s.engine.get();

    // What each file is, read while the medium is sound. Sectors are told apart by their
    // bytes, so a file with a sector of one repeated byte (a live filler of zeros) is left out:
    // a sector of the image belongs to the file that holds its bytes at a sector edge.
    std::vector<std::vector<uint8_t>> good;
    std::vector<ScanEntry> distinct;
    for (size_t i = 0; i < s.files.size(); ++i) {
        const std::filesystem::path out = dir_ / "sound" / std::to_string(i);
        ASSERT_EQ(Recover(s.files[i], out), kErrorSuccess) << NameOf(s.files[i]);
        std::vector<uint8_t> bytes = ReadWholeFile(out);
        ASSERT_EQ(bytes.size(), s.files[i].size) << NameOf(s.files[i]);
        bool uniform = false;
        for (size_t k = 0; k + 512 <= bytes.size() && !uniform; k += 512)
            uniform = std::all_of(bytes.begin() + ptrdiff_t(k), bytes.begin() + ptrdiff_t(k + 512),
                                  [&](uint8_t b) { return b == bytes[k]; });
        if (uniform) continue;
        good.push_back(std::move(bytes));
        distinct.push_back(s.files[i]);
    }
    s.files = distinct;
    ASSERT_GE(s.files.size(), c.minFiles);

    const std::vector<uint8_t> image = ReadWholeFile(s.image);
    auto holds = [&](size_t file, uint64_t sector) {
        const uint8_t* bytes = image.data() + sector * 512;
        for (size_t k = 0; k < good[file].size(); k += 512) {
            const size_t n = std::min<size_t>(512, good[file].size() - k);
            if (std::memcmp(good[file].data() + k, bytes, n) == 0) return true;
        }
        return false;
    };
    // The sector of the image that holds a file's bytes from a sector edge on, when only one does.
    auto sectorOf = [&](size_t file, size_t at) -> std::optional<uint64_t> {
        const auto first = good[file].begin() + ptrdiff_t(at);
        const auto last = good[file].begin() + ptrdiff_t(std::min(at + 512, good[file].size()));
        std::optional<uint64_t> found;
        for (auto hit = image.begin();
             (hit = std::search(hit, image.end(), first, last)) != image.end(); ++hit) {
            if ((hit - image.begin()) % 512 != 0) continue;
            if (found) return std::nullopt;
            found = uint64_t(hit - image.begin()) / 512;
        }
        return found;
    };
    // The largest files first; "inside" fails the middle sector of one, "slack" the sector just
    // after another one's last byte, inside its last cluster where the clusters allow it.
    std::vector<size_t> order(s.files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return good[a].size() > good[b].size(); });
    std::optional<uint64_t> inside, slack;
    size_t insideFile = 0, slackFile = 0;
    for (size_t i : order) {
        if (good[i].size() >= 3 * 512 && !inside) {
            inside = sectorOf(i, good[i].size() / 2 / 512 * 512);
            insideFile = i;
        }
    }
    // The last byte in the first half of a 1 KiB run, else anywhere but the last sector of a
    // 4 KiB run: the sector after it then lies in the same cluster for clusters of that size.
    for (const uint64_t run : {1024, 4096}) {
        for (size_t i : order) {
            const uint64_t tail = good[i].size() % run;
            if (slack || tail == 0 || tail > (run == 1024 ? 512 : run - 512)) continue;
            if (const std::optional<uint64_t> last =
                    sectorOf(i, (good[i].size() - 1) / 512 * 512)) {
                slack = *last + 1;
                slackFile = i;
            }
        }
    }
    ASSERT_TRUE(inside && slack) << "no file with sectors of its own";
    ASSERT_TRUE(holds(insideFile, *inside));
    ASSERT_FALSE(holds(slackFile, *slack));

    struct Fault {
        const char* what;
        ReadFaults faults;
        size_t previewed;
    };
    const Fault faults[] = {
        {"bad sector inside a file", ReadFaults{{{*inside * 512, *inside * 512 + 512}}, 0, -1},
         insideFile},
        {"bad sector after a file's end", ReadFaults{{{*slack * 512, *slack * 512 + 512}}, 0, -1},
         slackFile},
        {"short reads", ReadFaults{{}, 1000, -1}, insideFile},
        {"device gone", ReadFaults{{}, 0, 0}, insideFile},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        const std::filesystem::path folder = dir_ / "out" / f.what;
        // A file fails exactly when its data holds a failing sector, or every file when the
        // device is gone.
        auto expected = [&](size_t i) {
            if (f.faults.vanishAfterCalls == 0) return kErrorNotReady;
            for (const auto& [first, end] : f.faults.failingBytes)
                if (holds(i, first / 512)) return kErrorReadFault;
            return kErrorSuccess;
        };
        SetReadFaultsForTesting(&f.faults);
        std::vector<int32_t> results;
        for (size_t i = 0; i < s.files.size(); ++i)
            results.push_back(Recover(s.files[i], folder / std::to_string(i)));
        std::vector<uint8_t> previewed;
        std::string path;
        const int32_t preview = Preview(s.files[f.previewed], &previewed, &path);
        SetReadFaultsForTesting(nullptr);

        for (size_t i = 0; i < s.files.size(); ++i) {
            const std::filesystem::path out = folder / std::to_string(i);
            EXPECT_EQ(results[i], expected(i)) << NameOf(s.files[i]);
            if (expected(i) == kErrorSuccess) {
                EXPECT_EQ(ReadWholeFile(out), good[i]) << NameOf(s.files[i]);
            } else if (std::filesystem::exists(out)) {
                // What was written before the fault is the file's head, and less than all of it.
                const std::vector<uint8_t> kept = ReadWholeFile(out);
                EXPECT_LT(kept.size(), good[i].size()) << NameOf(s.files[i]);
                EXPECT_TRUE(std::equal(kept.begin(), kept.end(), good[i].begin()))
                    << NameOf(s.files[i]);
            }
        }
        EXPECT_EQ(preview, expected(f.previewed)) << NameOf(s.files[f.previewed]);
        if (expected(f.previewed) == kErrorSuccess) {
            EXPECT_EQ(previewed, good[f.previewed]) << NameOf(s.files[f.previewed]);
        } else {
            EXPECT_TRUE(path.empty()) << "a preview file left after a failure: " << path;
        }
    }

    // Gone after a few reads of one file: it is whole and a success, or its head and 21.
    for (const int64_t calls : {1, 2, 3}) {
        SCOPED_TRACE(calls);
        for (size_t i = 0; i < s.files.size(); ++i) {
            const std::filesystem::path out =
                dir_ / "gone" / std::to_string(calls) / std::to_string(i);
            const ReadFaults faults{{}, 0, calls};
            SetReadFaultsForTesting(&faults);
            const int32_t result = Recover(s.files[i], out);
            SetReadFaultsForTesting(nullptr);
            const std::vector<uint8_t> kept = ReadWholeFile(out);
            if (result == kErrorSuccess) {
                EXPECT_EQ(kept, good[i]) << NameOf(s.files[i]);
                continue;
            }
            EXPECT_EQ(result, kErrorNotReady) << NameOf(s.files[i]);
            EXPECT_LT(kept.size(), good[i].size()) << NameOf(s.files[i]);
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), good[i].begin()))
                << NameOf(s.files[i]);
        }
    }
}

// Reads that deliver less than asked (not even a whole sector per call) find the same files.
TEST_P(ExtractionReadFault, ShortReadsScanAndListTheSame) {
    const EngineCase& c = GetParam();
    std::filesystem::create_directories(dir_ / "sound");
    std::filesystem::create_directories(dir_ / "short");
    Scanned sound = c.make(dir_ / "sound");
    if (!sound.engine && std::string(c.label).find("Ntfs") != std::string::npos)
        GTEST_SKIP() << "no NTFS fixture";
    ASSERT_NE(sound.engine, nullptr);
    UseFreshCatalogue();
    ReadFaults faults;
    faults.bytesPerCall = 1000;
    SetReadFaultsForTesting(&faults);
    Scanned cut = c.make(dir_ / "short");
    SetReadFaultsForTesting(nullptr);
    ASSERT_NE(cut.engine, nullptr);
    auto listing = [](const Scanned& s) {
        std::multiset<std::pair<std::string, uint64_t>> names;
        for (const ScanEntry& e : s.files) names.emplace(NameOf(e), e.size);
        return names;
    };
    EXPECT_GE(sound.files.size(), c.minFiles);
    EXPECT_EQ(listing(cut), listing(sound));
}

INSTANTIATE_TEST_SUITE_P(Engines, ExtractionReadFault,
                         ::testing::Values(EngineCase{"FastFat", &FastFat, 4},
                                           EngineCase{"FastNtfs", &FastNtfs, 3},
                                           EngineCase{"DeepNtfs", &DeepNtfs, 3},
                                           EngineCase{"DeepFat", &DeepFat, 3},
                                           EngineCase{"Signature", &Carved, 4}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace keldrin::test
