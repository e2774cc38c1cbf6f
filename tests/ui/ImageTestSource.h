// A disk region in memory for the image window's tests and screenshots: fails chosen sectors and
// can hold the copy at a chosen single-sector read until released.
#pragma once

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Errors.h"
#include "storage/ImageSource.h"

namespace keldrin::test {

// Lets a test read a region from memory instead of a disk. Reads of any sector in the bad set fail
// with kErrorReadFault, and an optional gate can block one chosen single-sector read until the
// test lets it go.
class CImageTestSource : public ImageSectorSource {
public:
    // State shared by the reading thread and the test thread, with every field guarded by the
    // mutex. Only ReadOneSector counts reads, and the count is 1-based: with holdAtSectorRead at
    // 3, the third single-sector read blocks. At -1 no read ever blocks, because the count starts
    // at 1.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        int holdAtSectorRead = -1;  // the single-sector read that waits for Release()
        int sectorReads = 0;
        bool held = false;
        bool released = false;
        void Release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            cv.notify_all();
        }
        bool Held() {
            std::lock_guard<std::mutex> lock(mutex);
            return held;
        }
    };

    CImageTestSource(std::vector<uint8_t> content, std::set<uint64_t> bad, Gate* gate)
        : content_(std::move(content)), bad_(std::move(bad)), gate_(gate) {}

    uint32_t BytesPerSector() const override { return 512; }
    uint64_t SectorCount() const override { return content_.size() / 512; }
    std::string Identity() const override { return "test " + std::to_string(content_.size()); }
    // Copies one sector at a time and stops at the first bad one, so sectorsRead reports the good
    // sectors copied before it. For example, with first 10, count 4 and bad {12}, it copies
    // sectors 10 and 11, sets sectorsRead to 2 and returns kErrorReadFault.
    int32_t ReadChunk(uint64_t first, uint32_t count, uint8_t* buffer,
                      uint32_t* sectorsRead) override {
        *sectorsRead = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (bad_.count(first + i)) return kErrorReadFault;
            std::memcpy(buffer + size_t(i) * 512, content_.data() + (first + i) * 512, 512);
            *sectorsRead = i + 1;
        }
        return kErrorSuccess;
    }
    int32_t ReadOneSector(uint64_t sector, uint8_t* buffer) override {
        if (gate_) {
            std::unique_lock<std::mutex> lock(gate_->mutex);
            if (++gate_->sectorReads == gate_->holdAtSectorRead) {
                // Held is set and waiters are woken before this thread sleeps, so a test polling
                // Held() knows the copy is parked. Only the read whose count matches waits, and
                // once released stays true, a later wait passes at once.
                gate_->held = true;
                gate_->cv.notify_all();
                gate_->cv.wait(lock, [this] { return gate_->released; });
            }
        }
        if (bad_.count(sector)) return kErrorReadFault;
        std::memcpy(buffer, content_.data() + sector * 512, 512);
        return kErrorSuccess;
    }

    // The content as a finished image holds it: bad sectors zeroed.
    static std::vector<uint8_t> Expected(std::vector<uint8_t> content,
                                         const std::set<uint64_t>& bad) {
        // Each bad sector number must lie inside content, or the memset writes past its end.
        for (uint64_t s : bad) std::memset(content.data() + s * 512, 0, 512);
        return content;
    }

private:
    std::vector<uint8_t> content_;
    std::set<uint64_t> bad_;
    // The gate is not owned and may be null, in which case no read ever waits.
    Gate* gate_;
};

}  // namespace keldrin::test
