/*
 * Runs byte-flip damage tests by seed. It picks the seed list from the environment, keeps the
 * running seed and its start time in process-wide atomics, and makes sure that seed is printed
 * when the process dies or hangs. A DamageSeed stores the start time and then the seed when it is
 * built, and clears the seed when it is destroyed. The first DamageSeed also installs, once per
 * process, the death callback or fatal-signal handlers and a detached watchdog thread, all of
 * which read those atomics. FlipBytes draws from an mt19937 seeded by the test seed, so a seed
 * replays the same flips, and AnyInside checks flipped offsets against ranges.
 */
#include "Damage.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define KELDRIN_HAVE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDRIN_HAVE_SANITIZER 1
#endif
#endif
#ifdef KELDRIN_HAVE_SANITIZER
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace keldrin::test {
namespace {

// Seed 0 means that no seed is running. DamageSeeds yields seeds only from 1 upward and EnvNumber
// rejects 0, so no real seed collides with it.
constexpr uint32_t kNoSeed = 0;
// These are read from the signal handler, the sanitizer death callback and the watchdog thread, so
// they are atomics rather than members.
std::atomic<uint32_t> currentSeed{kNoSeed};
std::atomic<int64_t> seedStartedMs{0};

// Uses the steady clock, so changes to wall-clock time do not affect the hang measurement.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Unset or empty gives the fallback silently. Trailing text, zero or a value above UINT32_MAX
// records a test failure and also gives the fallback. For example, "17x" stops strtoul at 'x', so
// *end is not '\0'.
uint32_t EnvNumber(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > UINT32_MAX) {
        ADD_FAILURE() << name << "=" << text << " is not a positive number";
        return fallback;
    }
    return uint32_t(value);
}

// Async-signal-safe: formats with no allocation and writes straight to standard error.
void PrintCurrentSeed(const char* what) {
    const uint32_t seed = currentSeed.load();
    if (seed == kNoSeed) return;
    char digits[16];
    int n = 0;
    // Produces the digits least significant first, and the n == 0 test runs the body at least
    // once. For example, 17 gives '7', '1', which the loop below reverses into "17". Ten digits at
    // most fit in 16 bytes.
    for (uint32_t v = seed; n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
    char line[160];
    size_t at = 0;
    // Copies up to the 160-byte buffer and silently drops anything beyond it. No terminator is
    // needed because write takes the length.
    auto put = [&](const char* s) {
        while (*s && at < sizeof line) line[at++] = *s++;
    };
    put("\n*** ");
    put(what);
    put(" during damage seed ");
    char number[16];
    for (int i = 0; i < n; ++i) number[i] = digits[n - 1 - i];
    number[n] = '\0';
    put(number);
    put(": KELDRIN_DAMAGE_SEED=");
    put(number);
    put(" replays it\n");
    ssize_t ignored = write(STDERR_FILENO, line, at);
    (void)ignored;
}

#ifdef KELDRIN_HAVE_SANITIZER
// The sanitizer runtime calls this after a report, before it ends the process.
void OnSanitizerDeath() {
    PrintCurrentSeed("sanitizer report");
}
#else
// Prints the seed, then restores the default action and raises the signal again, so the process
// still dies by the same signal.
void OnFatalSignal(int signal) {
    PrintCurrentSeed(strsignal(signal));
    ::signal(signal, SIG_DFL);
    raise(signal);
}
#endif

// A detached thread that stops the process when one seed runs past the hang limit.
void Watch(uint32_t limitSeconds) {
    // Polls every 200 ms, so a hang is noticed up to about 200 ms after the limit passes.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (currentSeed.load() == kNoSeed) continue;
        // With the default 120 s limit, a seed that started at T ms is aborted at the first poll
        // where now minus T exceeds 120000.
        if (NowMs() - seedStartedMs.load() > int64_t(limitSeconds) * 1000) {
            PrintCurrentSeed("hang (over the time limit)");
            currentSeed.store(kNoSeed);  // named once, not again by the abort
            // In the build without a sanitizer, SIGABRT reaches OnFatalSignal, which finds the
            // seed already cleared and prints nothing more.
            std::abort();
        }
    }
}

void InstallOnce() {
    static std::once_flag once;
    // call_once makes every later DamageSeed skip this block, so only one watchdog and one set of
    // handlers ever exist.
    std::call_once(once, [] {
#ifdef KELDRIN_HAVE_SANITIZER
        __sanitizer_set_death_callback(&OnSanitizerDeath);
        // gcc links the undefined-behaviour runtime as a library of its own, with its own copy
        // of the death callback: its reports end the process through that one.
        if (void* ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD)) {
            using SetCallback = void (*)(void (*)());
            // RTLD_NOLOAD only finds the library if it is already loaded, so nothing new is
            // loaded. If the library or the symbol is absent, this step is skipped.
            if (auto set =
                    reinterpret_cast<SetCallback>(dlsym(ubsan, "__sanitizer_set_death_callback"))) {
                set(&OnSanitizerDeath);
            }
        }
#else
        // The sanitizer build keeps its own handlers; here nobody else handles these.
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(s, &OnFatalSignal);
#endif
        // The thread is never joined and lives until the process ends. The hang limit is read only
        // once, by the first DamageSeed.
        std::thread(Watch, EnvNumber("KELDRIN_DAMAGE_HANG_SECONDS", 120)).detach();
    });
}

}  // namespace

std::vector<uint32_t> DamageSeeds(uint32_t quick) {
    // A replay seed overrides any count. If its value is invalid, EnvNumber records a failure and
    // seed 1 runs instead.
    if (std::getenv("KELDRIN_DAMAGE_SEED")) return {EnvNumber("KELDRIN_DAMAGE_SEED", 1)};
    const uint32_t count = EnvNumber("KELDRIN_DAMAGE_SEEDS", quick);
    std::vector<uint32_t> seeds(count);
    // Seeds start at 1 because 0 is the no-seed marker. A count of 0 gives an empty list.
    for (uint32_t i = 0; i < count; ++i) seeds[i] = i + 1;
    return seeds;
}

std::string DescribeSeed(uint32_t seed) {
    return "seed " + std::to_string(seed) + " (KELDRIN_DAMAGE_SEED=" + std::to_string(seed) +
           " replays it)";
}

// The ScopedTrace adds the seed description to every gtest failure reported while this object
// lives.
DamageSeed::DamageSeed(const char* file, int line, uint32_t seed)
    : trace_(file, line, DescribeSeed(seed)) {
    InstallOnce();
    // The start time is stored before the seed, so the watchdog never pairs a new seed with the
    // previous seed's start time.
    seedStartedMs.store(NowMs());
    currentSeed.store(seed);
}

DamageSeed::~DamageSeed() {
    // Clearing the seed stops a later crash or the watchdog from naming this seed.
    currentSeed.store(kNoSeed);
}

std::vector<uint64_t> FlipBytes(std::vector<uint8_t>& image, const std::vector<FlipTarget>& targets,
                                uint32_t count, uint32_t seed) {
    // Seeded only by the test seed, so the same seed, targets and count give the same flips.
    std::mt19937 rng(seed);
    uint64_t totalWeight = 0;
    for (const FlipTarget& t : targets) {
        uint64_t bytes = 0;
        for (const ByteRange& r : t.ranges) bytes += r.end - r.begin;
        // Groups with no bytes get no share of the weight. They are skipped again in the loop
        // below so that the weighted draw lines up.
        if (bytes > 0) totalWeight += t.weight;
    }
    std::vector<uint64_t> flipped;
    // With no byte to flip, this returns an empty list even when count is above 0.
    if (totalWeight == 0) return flipped;
    for (uint32_t i = 0; i < count; ++i) {
        // Weighted pick. With weights 3 and 1, a pick of 0 to 2 lands in the first group, and a
        // pick of 3 lands in the second after 3 is subtracted.
        uint64_t pick = rng() % totalWeight;
        for (const FlipTarget& t : targets) {
            uint64_t bytes = 0;
            for (const ByteRange& r : t.ranges) bytes += r.end - r.begin;
            if (bytes == 0) continue;
            if (pick >= t.weight) {
                pick -= t.weight;
                continue;
            }
            // Two 32-bit draws are joined into a 64-bit value, so bytes past the first 4 GiB of a
            // group can be reached.
            uint64_t at = (uint64_t(rng()) << 32 | rng()) % bytes;
            // Walks the ranges, subtracting their lengths. With ranges of 4 and 10 bytes, at = 5
            // lands at the second range's begin + 1.
            for (const ByteRange& r : t.ranges) {
                if (at < r.end - r.begin) {
                    const uint64_t offset = r.begin + at;
                    // An offset past the image end uses up a flip but changes nothing and is not
                    // reported, so fewer offsets than count can come back.
                    if (offset < image.size()) {
                        image[offset] ^= uint8_t(1 + rng() % 255);
                        flipped.push_back(offset);
                    }
                    break;
                }
                at -= r.end - r.begin;
            }
            break;
        }
    }
    return flipped;
}

// Checks every offset against every range. It returns true at the first match and false when
// either list is empty.
bool AnyInside(const std::vector<uint64_t>& offsets, const std::vector<ByteRange>& ranges) {
    for (uint64_t at : offsets) {
        for (const ByteRange& r : ranges) {
            if (at >= r.begin && at < r.end) return true;
        }
    }
    return false;
}

}  // namespace keldrin::test
