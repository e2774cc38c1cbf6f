// A small plain ZIP archive with an Open XML package a few sectors behind it, as carving finds
// them on a card: the package's part names lie after the archive's end record, in the same
// four-sector window or a later one, and must not name the plain archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fixtures.h"
#include "ImageDevice.h"
#include "RealFiles.h"
#include "TempDir.h"
#include "signature/FileTypeSignature.h"

namespace keldrin {
namespace {

std::vector<uint8_t> Make(const char* name, const test::TempDir& dir) {
    for (const test::RealFile& f : test::RealFiles()) {
        if (std::string(f.name) != name) continue;
        std::string why;
        if (!test::CanMake(f, &why)) return {};
        std::string error;
        std::vector<uint8_t> bytes = test::MakeRealFile(f, dir / name, &error);
        EXPECT_FALSE(bytes.empty()) << error;
        return bytes;
    }
    ADD_FAILURE() << "no real file " << name;
    return {};
}

TEST(ZipBeforePackage, ThePackagesPartNamesDoNotNameThePlainArchive) {
    test::TempDir dir;
    const std::vector<uint8_t> zip = Make("Zip", dir);
    const std::vector<uint8_t> package = Make("ExcelPackage", dir);
    if (zip.empty() || package.empty()) GTEST_SKIP() << "zip or openpyxl is missing";
    ASSERT_LT(zip.size(), 512u);
    ASSERT_GT(package.size(), 8u * 512);  // its parts run on into the archive's later windows

    // The package right behind the archive (its first header in the archive's first window), or
    // one window later.
    for (uint64_t gap : {1u, 5u}) {
        test::ImageBuilder image;
        image.Place(0, test::PseudoRandomBytes(3 * 512, 4));
        image.Place(3, zip);
        image.Place(3 + gap, package);
        image.Reserve(3 + gap + 64);
        test::ImageDevice medium(image.bytes());
        ASSERT_TRUE(medium.open());
        const SignatureHit hit = medium.IdentifyAt(3);
        EXPECT_EQ(hit.typeId, 35) << "package " << gap << " sectors after the archive";
        EXPECT_EQ(medium.IdentifyAt(3 + gap).typeId, 4);
    }
}

}  // namespace
}  // namespace keldrin
