// The image copier over fake sources and writers: bad sectors, short reads, a vanishing device,
// a full destination, cancel and resume.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Fixtures.h"
#include "TempDir.h"
#include "platform/Errors.h"
#include "storage/ImageCopier.h"

namespace keldrin {
namespace {

using test::PseudoRandomBytes;
using test::ReadWholeFile;
using test::TempDir;

constexpr uint32_t kSector = 512;

// An in-memory disk region. A chunk that holds a bad sector reads up to it and fails, as the
// kernel reports a failed request; every sector read is counted.
class FakeSource final : public ImageSectorSource {
public:
    struct Shared {
        std::vector<uint8_t> content;
        std::set<uint64_t> bad;
        int64_t vanishAfterReads = -1;  // kErrorNotReady from this read on
        int64_t reads = 0;
        uint64_t chunkReads = 0;
        uint32_t lastChunkSectors = 0;
        std::vector<uint64_t> sectorsRead;  // every sector a read returned or tried
        bool zeroFill = false;              // content stays empty: sectors read as zeros
        uint64_t zeroFillSectors = 0;
        bool keepLog = true;
    };
    explicit FakeSource(Shared* s) : s_(s) {}

    uint32_t BytesPerSector() const override { return kSector; }
    uint64_t SectorCount() const override {
        return s_->zeroFill ? s_->zeroFillSectors : s_->content.size() / kSector;
    }
    std::string Identity() const override {
        return "fake sectors=" + std::to_string(SectorCount());
    }

    int32_t ReadChunk(uint64_t first, uint32_t count, uint8_t* buffer,
                      uint32_t* sectorsRead) override {
        *sectorsRead = 0;
        if (Gone()) return kErrorNotReady;
        ++s_->chunkReads;
        s_->lastChunkSectors = count;
        for (uint32_t i = 0; i < count; ++i) {
            if (s_->keepLog) s_->sectorsRead.push_back(first + i);
            if (s_->bad.count(first + i)) return kErrorReadFault;
            Copy(first + i, buffer + size_t(i) * kSector);
            *sectorsRead = i + 1;
        }
        return kErrorSuccess;
    }
    int32_t ReadOneSector(uint64_t sector, uint8_t* buffer) override {
        if (Gone()) return kErrorNotReady;
        if (s_->keepLog) s_->sectorsRead.push_back(sector);
        if (s_->bad.count(sector)) return kErrorReadFault;
        Copy(sector, buffer);
        return kErrorSuccess;
    }

private:
    bool Gone() { return s_->vanishAfterReads >= 0 && s_->reads++ >= s_->vanishAfterReads; }
    void Copy(uint64_t sector, uint8_t* out) {
        if (s_->zeroFill) {
            std::memset(out, 0, kSector);
        } else {
            std::memcpy(out, s_->content.data() + sector * kSector, kSector);
        }
    }
    Shared* s_;
};

// An image that only counts what reaches it, or that fails as a full or broken disk would.
class FakeWriter final : public ImageWriter {
public:
    uint64_t limit = UINT64_MAX;  // ENOSPC past this size
    int32_t closeError = kErrorSuccess;
    uint64_t* sizeOut = nullptr;

    int32_t WriteAt(uint64_t offset, const uint8_t*, size_t length) override {
        if (offset + length > limit) return kErrorDiskFull;
        size_ = std::max(size_, offset + length);
        if (sizeOut) *sizeOut = size_;
        return kErrorSuccess;
    }
    int32_t SetSize(uint64_t bytes) override {
        if (bytes > limit) return kErrorDiskFull;
        size_ = bytes;
        if (sizeOut) *sizeOut = size_;
        return kErrorSuccess;
    }
    uint64_t Size() const override { return size_; }
    int32_t Flush() override { return kErrorSuccess; }
    int32_t Close() override { return closeError; }

private:
    uint64_t size_ = 0;
};

struct Report {
    int32_t percent;
    uint64_t done, total;
    int32_t secondsLeft;
    uint64_t unreadable;
};

struct Progress {
    std::vector<Report> reports;
    int cancelAfter = -1;
    static int32_t Callback(void* context, int32_t percent, uint64_t done, uint64_t total,
                            int32_t secondsLeft, uint64_t unreadable) {
        auto* self = static_cast<Progress*>(context);
        self->reports.push_back({percent, done, total, secondsLeft, unreadable});
        if (self->cancelAfter >= 0 && int(self->reports.size()) > self->cancelAfter) {
            return kCancelCode;
        }
        return 0;
    }
};

class ImageCopierTest : public ::testing::Test {
protected:
    // One run over a fresh FakeSource on shared_; the image is a real file unless a writer is
    // given.
    int32_t Copy(Progress* progress = nullptr, std::unique_ptr<ImageWriter> writer = nullptr,
                 bool restart = false) {
        ImageCopier copier;
        copier.source = std::make_unique<FakeSource>(&shared_);
        copier.progress = &Progress::Callback;
        copier.context = progress ? progress : &quiet_;
        copier.restart = restart;
        int32_t err = AttachImageDestination(copier, image_, std::move(writer));
        if (err == kErrorSuccess) err = RunImageCopy(copier);
        last_ = std::move(copier);
        return err;
    }

    // The content as the image must hold it: bad sectors zeroed.
    std::vector<uint8_t> Expected() const {
        std::vector<uint8_t> expected = shared_.content;
        for (uint64_t s : shared_.bad) std::memset(expected.data() + s * kSector, 0, kSector);
        return expected;
    }

    std::set<uint64_t> BadInMap() const {
        std::set<uint64_t> bad;
        for (const MapArea& a : last_.map.areas()) {
            if (a.state != MapState::kBadSector) continue;
            for (uint64_t p = a.pos; p < a.end(); p += kSector) bad.insert(p / kSector);
        }
        return bad;
    }

    ImageMap MapOnDisk() const {
        ImageMap map;
        std::string why;
        EXPECT_EQ(LoadImageMap(ImageMapPath(image_), &map, &why), kErrorSuccess) << why;
        return map;
    }

    TempDir dir_;
    std::filesystem::path image_ = dir_ / "card.img";
    FakeSource::Shared shared_;
    Progress quiet_;
    ImageCopier last_;
};

struct BadCase {
    const char* name;
    uint64_t bytes;
    std::set<uint64_t> bad;
};

class BadSectorTest : public ImageCopierTest, public ::testing::WithParamInterface<BadCase> {};

// Full size, zeros and "-" exactly at the bad sectors, good data byte-identical around them.
TEST_P(BadSectorTest, ImageIsFullSizeWithZerosAndBadAreasAtTheBadSectors) {
    shared_.content = PseudoRandomBytes(GetParam().bytes, 11);
    shared_.bad = GetParam().bad;
    Progress progress;
    ASSERT_EQ(Copy(&progress), kErrorSuccess) << last_.detail;
    EXPECT_EQ(ReadWholeFile(image_), Expected());
    EXPECT_EQ(BadInMap(), shared_.bad);
    EXPECT_EQ(last_.unreadableSectors, shared_.bad.size());
    ImageMap map = MapOnDisk();
    EXPECT_EQ(map.size(), GetParam().bytes);
    EXPECT_TRUE(map.Done());
    EXPECT_EQ(map.BytesIn(MapState::kBadSector), shared_.bad.size() * kSector);
    EXPECT_EQ(map.currentStatus, '+');
    const Report& last = progress.reports.back();
    EXPECT_EQ(last.percent, 100);
    EXPECT_EQ(last.done, last.total);
    EXPECT_EQ(last.unreadable, shared_.bad.size());
}

const uint64_t kTwoMiBAndABit = (2u << 20) + 3 * kSector;

std::set<uint64_t> Scattered() {
    std::set<uint64_t> bad;
    for (uint64_t s = 37; s < kTwoMiBAndABit / kSector; s += 397) bad.insert(s);
    return bad;
}

std::set<uint64_t> Run(uint64_t first, uint64_t count) {
    std::set<uint64_t> bad;
    for (uint64_t s = first; s < first + count; ++s) bad.insert(s);
    return bad;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSectorTest,
    ::testing::Values(BadCase{"NoneBad", kTwoMiBAndABit, {}},
                      BadCase{
                          "FirstAndLastSector", kTwoMiBAndABit, {0, kTwoMiBAndABit / kSector - 1}},
                      BadCase{"PairAcrossAChunkEdge", kTwoMiBAndABit, {127, 128}},
                      BadCase{"ScatteredOneIn397", kTwoMiBAndABit, Scattered()},
                      // Long enough for the skip to grow past a few chunks.
                      BadCase{"RunOf2000", kTwoMiBAndABit, Run(500, 2000)},
                      BadCase{"EverySector", 40 * kSector, Run(0, 40)}),
    [](const auto& info) { return std::string(info.param.name); });

// Pass 2 reads single sectors only inside chunks that failed, never good areas again.
TEST_F(ImageCopierTest, SingleSectorReadsStayInsideFailedChunks) {
    shared_.content = PseudoRandomBytes(4u << 20, 5);
    shared_.bad = {3000, 5000};
    ASSERT_EQ(Copy(), kErrorSuccess);
    std::map<uint64_t, int> timesRead;
    for (uint64_t s : shared_.sectorsRead) ++timesRead[s];
    for (auto [sector, times] : timesRead) {
        const bool nearBad = (sector / 128 == 3000 / 128) || (sector / 128 == 5000 / 128);
        if (!nearBad) {
            EXPECT_EQ(times, 1) << "sector " << sector;
        }
    }
    EXPECT_EQ(timesRead.size(), shared_.content.size() / kSector);
}

// Cancelled midway and run again: the same image as one uninterrupted run, and nothing finished
// in the first run is read again.
TEST_F(ImageCopierTest, CancelThenResumeGivesTheImageOfOneRun) {
    shared_.content = PseudoRandomBytes(3u << 20, 9);
    shared_.bad = {100, 2000, 2001, 4500};
    Progress cancelling;
    cancelling.cancelAfter = 20;
    ASSERT_EQ(Copy(&cancelling), kCancelCode);
    ImageMap afterCancel = MapOnDisk();
    EXPECT_FALSE(afterCancel.Done());
    EXPECT_GT(afterCancel.BytesIn(MapState::kFinished), 0u);

    shared_.sectorsRead.clear();
    ASSERT_EQ(Copy(), kErrorSuccess) << last_.detail;
    EXPECT_TRUE(last_.resumed);
    EXPECT_EQ(ReadWholeFile(image_), Expected());
    EXPECT_EQ(BadInMap(), shared_.bad);
    for (uint64_t s : shared_.sectorsRead) {
        for (const MapArea& a : afterCancel.areas()) {
            if (a.state == MapState::kFinished && s * kSector >= a.pos && s * kSector < a.end()) {
                ADD_FAILURE() << "finished sector " << s << " read again";
            }
        }
    }
}

// A device that goes away stops the copy with 21; nothing it did not read is called bad, and the
// copy continues once it is back.
TEST_F(ImageCopierTest, VanishedDeviceStopsResumably) {
    shared_.content = PseudoRandomBytes(2u << 20, 3);
    shared_.bad = {700};
    for (int64_t after : {5, 13, 40}) {  // in pass 1, after the bad chunk, in pass 2
        SCOPED_TRACE(after);
        std::filesystem::remove(image_);
        std::filesystem::remove(ImageMapPath(image_));
        shared_.vanishAfterReads = after;
        shared_.reads = 0;
        ASSERT_EQ(Copy(), kErrorNotReady);
        ImageMap stopped = MapOnDisk();
        EXPECT_FALSE(stopped.Done());
        for (const MapArea& a : stopped.areas()) {
            if (a.state == MapState::kBadSector) {
                EXPECT_EQ(a.pos, 700u * kSector);
            }
        }
        shared_.vanishAfterReads = -1;
        ASSERT_EQ(Copy(), kErrorSuccess) << last_.detail;
        EXPECT_EQ(ReadWholeFile(image_), Expected());
        EXPECT_EQ(BadInMap(), shared_.bad);
    }
}

// Write errors stop the copy with their reason; success needs a clean close.
TEST_F(ImageCopierTest, DestinationFailuresAreReported) {
    shared_.content = PseudoRandomBytes(1u << 20, 4);
    {
        auto writer = std::make_unique<FakeWriter>();
        writer->limit = 300 * 1024;
        EXPECT_EQ(Copy(nullptr, std::move(writer)), kErrorDiskFull);
        EXPECT_NE(last_.detail.find("not enough space"), std::string::npos) << last_.detail;
        // The map claims no more than reached the image.
        EXPECT_LE(MapOnDisk().BytesIn(MapState::kFinished), 300u * 1024);
    }
    {
        std::filesystem::remove(ImageMapPath(image_));
        auto writer = std::make_unique<FakeWriter>();
        writer->closeError = kErrorWriteFault;
        EXPECT_EQ(Copy(nullptr, std::move(writer)), kErrorWriteFault);
        EXPECT_FALSE(last_.detail.empty());
    }
}

// Chunk counts and the last report: 64 KiB chunks, one shorter chunk at an odd end.
TEST_F(ImageCopierTest, ChunksAndLastReport) {
    struct Case {
        uint64_t bytes;
        uint64_t chunks;
        uint32_t lastChunkSectors;
    };
    for (const Case& c : {Case{uint64_t(1) << 30, 16384, 128}, Case{3 * 65536 + 1536, 4, 3}}) {
        SCOPED_TRACE(c.bytes);
        std::filesystem::remove(ImageMapPath(image_));
        shared_ = {};
        shared_.zeroFill = true;
        shared_.zeroFillSectors = c.bytes / kSector;
        shared_.keepLog = false;
        Progress progress;
        uint64_t imageSize = 0;
        auto writer = std::make_unique<FakeWriter>();
        writer->sizeOut = &imageSize;
        ASSERT_EQ(Copy(&progress, std::move(writer)), kErrorSuccess);
        EXPECT_EQ(shared_.chunkReads, c.chunks);
        EXPECT_EQ(shared_.lastChunkSectors, c.lastChunkSectors);
        EXPECT_EQ(imageSize, c.bytes);
        const Report& last = progress.reports.back();
        EXPECT_EQ(last.percent, 100);
        EXPECT_EQ(last.done, c.bytes / kSector);
        EXPECT_EQ(last.total, c.bytes / kSector);
        // A report after every chunk, and no estimate in the first 5 s (this run is shorter).
        EXPECT_EQ(progress.reports.size(), c.chunks + 1);
        EXPECT_EQ(progress.reports.front().secondsLeft, -1);
    }
}

// An image is continued only with a map of the same source; never silently emptied.
TEST_F(ImageCopierTest, ExistingImagesAreContinuedOnlyWithTheirMap) {
    shared_.content = PseudoRandomBytes(256 * 1024, 8);
    test::WriteWholeFile(image_, std::vector<uint8_t>(1000, 0xAB));
    FakeSource probed(&shared_);
    EXPECT_EQ(ProbeImageResume(image_, probed), ImageResume::kReplace);
    EXPECT_EQ(Copy(), kErrorFileExists);
    EXPECT_EQ(ReadWholeFile(image_), std::vector<uint8_t>(1000, 0xAB));
    ASSERT_EQ(Copy(nullptr, nullptr, /*restart=*/true), kErrorSuccess);
    EXPECT_EQ(ReadWholeFile(image_), shared_.content);

    struct Case {
        const char* name;
        std::string map;
        int32_t expected;
        ImageResume probe;
    };
    const std::string good = "0x00000000 + 1\n0x00000000 0x00040000 +\n";
    const Case cases[] = {
        {"AnotherSource", "# keldrin-source: fake sectors=999\n" + good, kErrorInvalidParameter,
         ImageResume::kReplace},
        {"OtherSize", "0x00000000 + 1\n0x00000000 0x00030000 +\n", kErrorInvalidParameter,
         ImageResume::kReplace},
        {"Garbage", "not a map\n", kErrorInvalidParameter, ImageResume::kReplace},
        {"GapBetweenAreas", "0 ? 1\n0x0 0x200 +\n0x400 0x3FC00 ?\n", kErrorInvalidParameter,
         ImageResume::kReplace},
        // The other tool drops foreign comments: a map of the right size is taken.
        {"WithoutComment", good, kErrorSuccess, ImageResume::kContinue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteWholeFile(ImageMapPath(image_),
                             std::vector<uint8_t>(c.map.begin(), c.map.end()));
        FakeSource probed(&shared_);
        EXPECT_EQ(ProbeImageResume(image_, probed), c.probe);
        EXPECT_EQ(Copy(), c.expected) << last_.detail;
        if (c.expected != kErrorSuccess) {
            EXPECT_FALSE(last_.detail.empty());
        }
    }
}

// GNU ddrescue continues a map this program wrote (bad sectors retried, unfinished areas
// copied), and the map it rewrites (without this program's comment) is taken back.
TEST_F(ImageCopierTest, DdrescueContinuesTheMapAndItsMapIsTakenBack) {
    if (!test::HaveTool("ddrescue")) GTEST_SKIP() << "no GNU ddrescue (Debian gddrescue)";
    shared_.content = PseudoRandomBytes(2u << 20, 13);
    const auto source = dir_ / "source.img";
    test::WriteWholeFile(source, shared_.content);
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "bad sectors");
        std::filesystem::remove(image_);
        std::filesystem::remove(ImageMapPath(image_));
        shared_.bad = {10, 3000, 3001};
        Progress progress;
        progress.cancelAfter = cancelled ? 8 : -1;
        ASSERT_EQ(Copy(&progress), cancelled ? kCancelCode : kErrorSuccess);
        ASSERT_NE(test::ReadWholeFile(image_), shared_.content);
        // The other tool reads the healthy source; -r1 retries the bad sectors once.
        test::CommandResult r =
            test::RunShell("ddrescue -q -b 512 -r1 " + test::ShellQuote(source.string()) + " " +
                           test::ShellQuote(image_.string()) + " " +
                           test::ShellQuote(ImageMapPath(image_).string()));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(test::ReadWholeFile(image_), shared_.content);
        shared_.bad.clear();
        shared_.sectorsRead.clear();
        ASSERT_EQ(Copy(), kErrorSuccess) << last_.detail;
        EXPECT_TRUE(last_.resumed);
        EXPECT_TRUE(shared_.sectorsRead.empty()) << "nothing was left to read";
        EXPECT_EQ(test::ReadWholeFile(image_), shared_.content);
    }
}

// Map areas: marking merges neighbours, alignment widens what is left to read.
TEST(ImageMapTest, MarkMergesAndAlignWidensOpenAreas) {
    ImageMap map(10000);
    map.Mark(0, 4096, MapState::kFinished);
    map.Mark(4096, 100, MapState::kFinished);
    map.Mark(6000, 1000, MapState::kNonTrimmed);
    ASSERT_EQ(map.areas().size(), 4u);
    EXPECT_EQ(map.areas()[0].size, 4196u);
    map.AlignToSectors(512);
    // 4196 is not a sector edge: the partly finished sector is read again.
    EXPECT_EQ(map.BytesIn(MapState::kFinished), 4096u);
    for (const MapArea& a : map.areas()) EXPECT_EQ(a.pos % 512, 0u) << a.pos;
    EXPECT_EQ(map.BytesIn(MapState::kNonTried) + map.BytesIn(MapState::kNonTrimmed), 10000u - 4096);
    ImageMap parsed;
    std::string why;
    ASSERT_TRUE(ImageMap::Parse(map.Format(), &parsed, &why)) << why;
    EXPECT_EQ(parsed.Format(), map.Format());
}

}  // namespace
}  // namespace keldrin
