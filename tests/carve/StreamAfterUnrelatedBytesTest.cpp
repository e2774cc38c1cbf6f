// During a deep scan every sector that matches nothing leaves the transport-stream check asking
// whether the next stream start continues a stream before it. A sector of unrelated bytes that
// happens to hold the sync byte 47 at one 188-byte step from its end is no stream: the stream
// after it must still be found, or the whole file is lost. A sector that does end with packets of
// the same stream makes the block a continuation.
#include <gtest/gtest.h>

#include <vector>

#include "CarveSupport.h"
#include "Fixtures.h"
#include "signature/FileTypeSignature.h"

namespace keldrin::test {
namespace {

std::vector<uint8_t> Packets(size_t count) {
    std::vector<uint8_t> stream = PseudoRandomBytes(count * 188, 41);
    for (size_t i = 0; i < count; ++i) {
        stream[i * 188] = 0x47;
        stream[i * 188 + 1] = 0x41;  // bytes 1-3 never all zero
    }
    return stream;
}

class StreamAfterUnrelatedBytes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(StreamAfterUnrelatedBytes, OneStraySyncByteBeforeItIsNoContinuation) {
    const uint32_t ss = GetParam();
    TempDir dir;
    // The packets per sector repeat every 47 sectors: 47 x 512 = 128 x 188.
    const std::vector<uint8_t> stream = Packets(47 * ss / 188 * 2);
    SectorImage image(8 + stream.size() / ss + 4, ss, 3);
    uint8_t* before = image.Sector(4);
    for (uint32_t j = 1; j <= ss / 188; ++j) {
        if (before[ss - 188 * j] == 0x47) before[ss - 188 * j] = 0x46;
    }
    for (uint32_t j = 1; j <= ss / 188; ++j) {
        SCOPED_TRACE("stray sync byte " + std::to_string(188 * j) + " bytes before the end");
        before[ss - 188 * j] = 0x47;
        image.Place(5, stream);
        SectorDevice& device = image.Open(dir);
        AimContext(device, ss, 5);
        GetSignatureContext().tsContinuation = true;
        EXPECT_EQ(IdentifyBlock(image.Sector(5), int32_t(ss)).typeId, 20);
        before[ss - 188 * j] = 0x46;
    }

    // 47 sectors into the stream a sector starts with a packet again, the sector before ends
    // with packets of the same stream.
    SectorDevice& device = image.Open(dir);
    AimContext(device, ss, 5 + 47);
    GetSignatureContext().tsContinuation = true;
    ASSERT_EQ(image.Sector(5 + 47)[0], 0x47);
    EXPECT_EQ(IdentifyBlock(image.Sector(5 + 47), int32_t(ss)).typeId, kNoMatchType);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, StreamAfterUnrelatedBytes, testing::Values(512u, 4096u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "Sectors" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace keldrin::test
