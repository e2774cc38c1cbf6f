// The signature scan on a failing medium. A bad sector inside a picture leaves it listed and
// sized past the bad sector, so recovering it fails with the read fault instead of handing out
// the picture cut short at the last whole read before it; a bad sector just after a picture's end
// costs that picture nothing. Reads that deliver less than asked change nothing. A device that
// goes while a size rule reads ahead records no estimate cut short by its going: the scan stops
// with 21 and, continued on a sound device, lists exactly what one sound scan lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "DeepFixture.h"
#include "FatFixture.h"
#include "Fixtures.h"
#include "platform/Errors.h"
#include "storage/SectorDeviceTesting.h"

namespace keldrin::test {
namespace {

constexpr uint64_t kSectors = 8192;  // four of the sweep's 1 MiB reads

struct Layout {
    std::vector<PlacedFile> files;
    uint64_t inside = 0;  // a sector inside files[1]
    uint64_t after = 0;   // the sector after the one holding files[3]'s last byte
};

Layout MakeLayout() {
    Layout l;
    l.files = {
        {1700, MakePicture("jpg", 61, 1200, 900), "jpg"},  // runs over the sweep's first read
        {4000, MakePicture("jpg", 62, 800, 600), "jpg"},
        {5000, MakePicture("png", 63, 160, 120), "png"},
        {6000, MakePicture("jpg", 64, 300, 200), "jpg"},
        {7000, MakePicture("gif", 65, 120, 90), "gif"},
    };
    l.inside = l.files[1].sector + 200;
    l.after = l.files[3].sector + (l.files[3].bytes.size() - 1) / 512 + 1;
    return l;
}

std::map<std::string, uint64_t> Sizes(const std::map<std::string, ScanEntry>& found) {
    std::map<std::string, uint64_t> sizes;
    for (const auto& [name, e] : found) sizes[name] = e.size;
    return sizes;
}

class SignatureReadFault : public DeepTest {
protected:
    void SetUp() override {
        DeepTest::SetUp();
        layout_ = MakeLayout();
        ASSERT_LT(layout_.files[1].sector + layout_.files[1].bytes.size() / 512, 5000u);
        ASSERT_GT(layout_.files[0].sector + layout_.files[0].bytes.size() / 512, 2048u);
        image_ = dir_ / "card.img";
        WriteImage(image_, kSectors, layout_.files);
    }
    // A deep scan of the image under the faults (none: nullptr), in a fresh catalogue.
    int32_t Scan(const ReadFaults* faults, DeepEngine* engine) {
        UseFreshCatalogue();
        *engine = OpenDeep(image_);
        if (!engine->deep) return -1;
        SetReadFaultsForTesting(faults);
        const int32_t result = (*engine)->Scan(nullptr);
        SetReadFaultsForTesting(nullptr);
        return result;
    }
    Layout layout_;
    std::filesystem::path image_;
};

TEST_F(SignatureReadFault, BadSectorInsideAPictureFailsItsRecoveryAndOneAfterAnEndCostsNothing) {
    ReadFaults faults;
    faults.failingBytes = {{layout_.inside * 512, layout_.inside * 512 + 512},
                           {layout_.after * 512, layout_.after * 512 + 512}};
    DeepEngine engine;
    ASSERT_EQ(Scan(&faults, &engine), kErrorSuccess);
    EXPECT_TRUE(engine->Report().complete);
    std::map<std::string, ScanEntry> found = SearchAll(*engine.deep);
    for (size_t i = 0; i < layout_.files.size(); ++i) {
        const PlacedFile& f = layout_.files[i];
        const std::string name = CarvedName(f);
        ASSERT_TRUE(found.count(name)) << name;
        const std::filesystem::path out = dir_ / name;
        // The medium as it was when scanned: the bad sectors still fail.
        SetReadFaultsForTesting(&faults);
        const int32_t result = engine->RecoverEntry(&found[name], out, 0);
        SetReadFaultsForTesting(nullptr);
        if (i != 1) {
            EXPECT_EQ(result, kErrorSuccess) << name;
            EXPECT_EQ(ReadWholeFile(out), f.bytes) << name;
            continue;
        }
        // Sized past the bad sector: the recovery meets it.
        EXPECT_GT(found[name].size, (layout_.inside - f.sector) * 512) << name;
        EXPECT_EQ(result, kErrorReadFault) << name;
        const std::vector<uint8_t> kept = ReadWholeFile(out);
        EXPECT_LE(kept.size(), (layout_.inside - f.sector) * 512) << name;
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), f.bytes.begin())) << name;
    }
}

TEST_F(SignatureReadFault, ShortReadsFindAndSizeTheSame) {
    DeepEngine sound;
    ASSERT_EQ(Scan(nullptr, &sound), kErrorSuccess);
    const std::map<std::string, uint64_t> expected = Sizes(SearchAll(*sound.deep));
    ASSERT_EQ(expected.size(), layout_.files.size());
    ReadFaults faults;
    faults.bytesPerCall = 1000;  // not even a whole sector per call
    DeepEngine engine;
    ASSERT_EQ(Scan(&faults, &engine), kErrorSuccess);
    EXPECT_TRUE(engine->Report().complete);
    EXPECT_EQ(engine->Report().unreadableSectors, 0u);
    EXPECT_EQ(Sizes(SearchAll(*engine.deep)), expected);
}

TEST_F(SignatureReadFault, DeviceGoneWhileASizeRuleReadsAheadRecordsNoCutEstimate) {
    DeepEngine sound;
    ASSERT_EQ(Scan(nullptr, &sound), kErrorSuccess);
    const std::map<std::string, uint64_t> expected = Sizes(SearchAll(*sound.deep));
    sound = DeepEngine{};
    // Gone after the sweep's first 1 MiB read (16 calls of 64 KiB) and a little later: the
    // first picture's size rule is then reading on into the second read.
    for (const int64_t calls : {16, 17, 18, 20, 24, 32}) {
        SCOPED_TRACE(calls);
        ReadFaults faults;
        faults.vanishAfterCalls = calls;
        DeepEngine engine;
        ASSERT_EQ(Scan(&faults, &engine), kErrorNotReady);
        EXPECT_FALSE(engine->Report().complete);
        for (const auto& [name, size] : Sizes(SearchAll(*engine.deep))) {
            ASSERT_TRUE(expected.count(name)) << name;
            EXPECT_EQ(size, expected.at(name)) << name << " recorded with a cut estimate";
        }
        engine = DeepEngine{};
        // The card is back: the scan continues where it stopped and lists what a sound one does.
        DeepEngine again = OpenDeep(image_);
        ASSERT_TRUE(again->EarlierScanFound());
        ASSERT_EQ(again->Scan(nullptr), kErrorSuccess);
        EXPECT_TRUE(again->Report().complete);
        EXPECT_EQ(Sizes(SearchAll(*again.deep)), expected);
    }
}

}  // namespace
}  // namespace keldrin::test
