// The small helpers of the engine contract.
#include <gtest/gtest.h>

#include "engine/IFileRecoveryParse.h"

namespace keldrin {
namespace {

// Each case checks that a separator in the final position is never counted, so "/media/out/"
// counts 2 like "/media/out", "//" counts 1 and a lone "/" counts 0, while backslashes count like
// forward slashes.
TEST(CountPathSeparators, CountsBothSlashesButNotTheLastCharacter) {
    struct Case {
        const char* path;
        uint32_t expected;
    } const cases[] = {
        {"", 0},
        {"/", 0},
        {"a", 0},
        {"/media/out", 2},
        {"/media/out/", 2},
        {"C:\\Recovered\\", 1},
        {"DCIM\\100MEDIA\\", 1},
        {"a/b\\c", 2},
        {"//", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CountPathSeparators(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace keldrin
