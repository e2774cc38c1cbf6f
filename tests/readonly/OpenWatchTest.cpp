// The open watch itself: every way this process can open a file reaches it, from our code, from
// the C++ library's streams and from libblkid, so a medium opened anywhere but through
// OpenMediumReadOnly is caught by the medium tests.
#include <blkid/blkid.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Fixtures.h"
#include "OpenWatch.h"
#include "TempDir.h"
#include "platform/MediumOpen.h"

namespace keldrin::test {
namespace {

TEST(MediumOpenWatch, CatchesEveryOpenOfTheMediumButThroughTheOpener) {
    TempDir dir;
    const auto medium = dir / "card.img";
    const auto other = dir / "other.img";
    WriteWholeFile(medium, PseudoRandomBytes(8192, 3));
    WriteWholeFile(other, PseudoRandomBytes(8192, 4));
    std::filesystem::create_symlink(medium, dir / "link.img");

    MediumOpenWatch watch({medium});
    close(OpenMediumReadOnly(medium));
    close(OpenMediumReadOnly(dir / "link.img", O_NONBLOCK));
    close(open(other.c_str(), O_RDWR));
    if (FILE* f = std::fopen(other.c_str(), "rb")) std::fclose(f);
    EXPECT_EQ(watch.OpensThroughTheOpener(), 2u);
    EXPECT_TRUE(watch.Faults().empty());

    close(open(medium.c_str(), O_RDONLY | O_CLOEXEC));
    close(open((dir / "link.img").c_str(), O_RDONLY));
    close(open(medium.c_str(), O_RDWR));
    { std::ifstream in(medium, std::ios::binary); }
    if (FILE* f = std::fopen(medium.c_str(), "r+b")) std::fclose(f);
    // libblkid opens by itself: the dynamic linker hands its open to the watch too.
    if (blkid_probe probe = blkid_new_probe_from_filename(medium.c_str())) {
        blkid_free_probe(probe);
    }
    const std::vector<std::string> faults = watch.Faults();
    ASSERT_EQ(faults.size(), 6u);
    const char* expected[] = {"outside", "outside",     "for writing",
                              "outside", "for writing", "outside"};
    for (size_t i = 0; i < faults.size(); ++i) {
        EXPECT_NE(faults[i].find(expected[i]), std::string::npos) << faults[i];
    }
    EXPECT_EQ(watch.OpensThroughTheOpener(), 2u);
}

}  // namespace
}  // namespace keldrin::test
