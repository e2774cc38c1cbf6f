// Byte-flip damage tests: their seeds, shared by every engine's test so that they are asked for
// one way, and the flips themselves with the byte ranges they are weighed against.
// Seeds:
//   (nothing)                   a few seeds per test, as CI runs them;
//   KELDRIN_DAMAGE_SEEDS=500    seeds 1..500, for a long local run;
//   KELDRIN_DAMAGE_SEED=17      seed 17 alone, to replay a failure.
// While a DamageSeed lives, its seed is named in every failure of the test, printed if the process
// dies (a crash, a sanitizer report, an abort), and the process is stopped with the seed printed
// when one seed runs longer than the hang limit (KELDRIN_DAMAGE_HANG_SECONDS, 120 by default).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldrin::test {

// Seeds 1..quick unless the environment asks otherwise (see above).
std::vector<uint32_t> DamageSeeds(uint32_t quick = 4);

// "seed 17 (KELDRIN_DAMAGE_SEED=17 replays it)".
std::string DescribeSeed(uint32_t seed);

// Marks one seed's run in the current test. One at a time; on the test's thread.
class DamageSeed {
public:
    DamageSeed(const char* file, int line, uint32_t seed);
    ~DamageSeed();
    DamageSeed(const DamageSeed&) = delete;
    DamageSeed& operator=(const DamageSeed&) = delete;

private:
    ::testing::ScopedTrace trace_;
};

// for (uint32_t seed : DamageSeeds()) { DAMAGE_SEED(seed); ... }
#define DAMAGE_SEED(seed) ::keldrin::test::DamageSeed damageSeed_(__FILE__, __LINE__, seed)

// Bytes [begin, end) of an image.
struct ByteRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Where flips may land: ranges, and how often a flip picks this group over the others.
struct FlipTarget {
    std::vector<ByteRange> ranges;
    uint32_t weight = 1;
};

// Flips `count` bytes of image (each XORed with 1..255, so it changes): a group picked by weight,
// then a byte uniformly inside its ranges. Returns the offsets flipped. The same seed flips the
// same bytes.
std::vector<uint64_t> FlipBytes(std::vector<uint8_t>& image, const std::vector<FlipTarget>& targets,
                                uint32_t count, uint32_t seed);

// Flips for a seed: base, twice, three and four times base in turn, so that the few seeds of an
// ordinary run cover light damage (most files spared) and heavy damage alike.
inline uint32_t FlipsForSeed(uint32_t base, uint32_t seed) {
    return base * (1 + (seed + 3) % 4);
}

// True when any offset lies inside any of the ranges.
bool AnyInside(const std::vector<uint64_t>& offsets, const std::vector<ByteRange>& ranges);

}  // namespace keldrin::test
