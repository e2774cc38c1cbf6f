// Test seams of the sector device: lets a test see the size of every read call ReadSectors and
// ReadFileFully make, so the 64 KiB piece rule is checked on the real code path, and lets a test
// make ReadSectors meet the faults of real media. Not for use outside tests; set them before
// reading and clear them after (reads may run on another thread in between).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace keldrin {

using ReadCallObserver = void (*)(void* context, size_t requestedBytes);
// Pass nullptr to stop observing.
void SetReadCallObserverForTesting(ReadCallObserver observer, void* context);

// Faults ReadSectors meets on every device while set, as a worn card or a pulled stick gives them.
struct ReadFaults {
    // Byte ranges [first, end) of the device: a read call touching one fails with EIO (30).
    std::vector<std::pair<uint64_t, uint64_t>> failingBytes;
    // When non-zero, a read call delivers at most this many bytes (a short read).
    size_t bytesPerCall = 0;
    // When >= 0, the device is gone after this many read calls: every later call fails with
    // ENODEV (21), as a removed device answers.
    int64_t vanishAfterCalls = -1;
};
// Copies the faults (nullptr clears them) and restarts the call count.
void SetReadFaultsForTesting(const ReadFaults* faults);
// Read calls made since the faults were set.
int64_t ReadCallsSinceFaultsSet();

}  // namespace keldrin
