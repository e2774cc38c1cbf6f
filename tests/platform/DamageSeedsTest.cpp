// The damage tests' seed knob and flips: the seeds the environment asks for, flips that land
// where they are aimed and come again with their seed, and a seed that crashes or hangs named
// before the process goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "Damage.h"
#include "ScopedEnv.h"

namespace keldrin::test {
namespace {

TEST(DamageSeeds, AFewByDefaultManyWhenAskedOneToReplay) {
    ScopedEnv many("KELDRIN_DAMAGE_SEEDS", std::nullopt);
    ScopedEnv one("KELDRIN_DAMAGE_SEED", std::nullopt);
    EXPECT_EQ(DamageSeeds(3), (std::vector<uint32_t>{1, 2, 3}));
    {
        ScopedEnv asked("KELDRIN_DAMAGE_SEEDS", "500");
        const std::vector<uint32_t> seeds = DamageSeeds(3);
        ASSERT_EQ(seeds.size(), 500u);
        EXPECT_EQ(seeds.front(), 1u);
        EXPECT_EQ(seeds.back(), 500u);
        ScopedEnv replay("KELDRIN_DAMAGE_SEED", "17");
        EXPECT_EQ(DamageSeeds(3), (std::vector<uint32_t>{17}));
    }
    EXPECT_EQ(DescribeSeed(17), "seed 17 (KELDRIN_DAMAGE_SEED=17 replays it)");
}

TEST(DamageSeeds, FlipsChangeOnlyTheirTargetsAndRepeatWithTheSeed) {
    const std::vector<uint8_t> clean(4096, 0x5A);
    const std::vector<FlipTarget> targets = {
        {{{100, 110}, {2000, 2001}}, 1}, {{{3000, 3100}}, 3}, {{}, 50}};  // empty: never picked
    std::vector<uint8_t> a = clean, b = clean;
    const std::vector<uint64_t> flips = FlipBytes(a, targets, 40, 9);
    EXPECT_EQ(FlipBytes(b, targets, 40, 9), flips);
    EXPECT_EQ(a, b);
    ASSERT_EQ(flips.size(), 40u);
    for (size_t i = 0; i < clean.size(); ++i) {
        const bool flipped = std::find(flips.begin(), flips.end(), i) != flips.end();
        const bool inside = (i >= 100 && i < 110) || i == 2000 || (i >= 3000 && i < 3100);
        if (!flipped) EXPECT_EQ(a[i], clean[i]) << i;
        if (flipped) EXPECT_TRUE(inside) << i;
    }
    EXPECT_TRUE(AnyInside(flips, {{3000, 3100}}));
    EXPECT_FALSE(AnyInside(flips, {{0, 100}, {110, 2000}}));
    std::vector<uint8_t> c = clean;
    EXPECT_NE(FlipBytes(c, targets, 40, 10), flips);
}

// Death tests run in a fresh process, where the watchdog starts with the seed.
class DamageSeedDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DamageSeedDeath, ASeedRunningPastTheHangLimitIsStoppedAndNamed) {
    ScopedEnv limit("KELDRIN_DAMAGE_HANG_SECONDS", "1");
    EXPECT_DEATH(
        {
            DAMAGE_SEED(7);
            sleep(30);
        },
        "hang .* during damage seed 7: KELDRIN_DAMAGE_SEED=7 replays it");
}

TEST_F(DamageSeedDeath, ASeedThatCrashesIsNamed) {
    EXPECT_DEATH(
        {
            DAMAGE_SEED(9);
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        },
        "during damage seed 9: KELDRIN_DAMAGE_SEED=9 replays it");
#ifdef __SANITIZE_ADDRESS__
    // A read past a buffer, as the address sanitizer reports it.
    EXPECT_DEATH(
        {
            DAMAGE_SEED(11);
            std::vector<uint8_t> buffer(16);
            volatile uint8_t past = buffer.data()[16];
            (void)past;
        },
        "during damage seed 11: KELDRIN_DAMAGE_SEED=11 replays it");
#endif
}

}  // namespace
}  // namespace keldrin::test
