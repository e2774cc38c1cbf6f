// The checked results: one bit per result index, with the count and the byte sum kept as bits
// change, and the checked count of every type group (so a type node's box follows without a
// walk). Holds indices only, never copies of the records.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/ScanEntry.h"

namespace keldrin {

class CResultSelection {
public:
    // Starts empty over entries (which must outlive the selection); group[i] is entry i's type
    // group, groupCount the number of groups.
    void Reset(const std::vector<ScanEntry>* entries, std::vector<uint32_t> groups,
               size_t groupCount);
    void Clear();

    bool IsChecked(uint32_t index) const {
        return index < size_ && (bits_[index >> 6] >> (index & 63) & 1) != 0;
    }
    // True when the bit changed.
    bool Set(uint32_t index, bool checked);

    uint64_t Count() const { return count_; }
    // The selected files' bytes, saturating at the largest 64-bit value.
    uint64_t Bytes() const;
    uint64_t GroupChecked(size_t group) const {
        return group < groupChecked_.size() ? groupChecked_[group] : 0;
    }
    uint32_t GroupOf(uint32_t index) const { return index < groups_.size() ? groups_[index] : 0; }

    // The checked indices ordered by identity: (first 16-bit field * 65536 + second, record
    // number); of entries of one identity only the first counts, as recovery writes each once.
    std::vector<uint32_t> CheckedInIdentityOrder() const;

private:
    const std::vector<ScanEntry>* entries_ = nullptr;
    std::vector<uint64_t> bits_;
    std::vector<uint32_t> groups_;
    std::vector<uint64_t> groupChecked_;
    uint32_t size_ = 0;
    uint64_t count_ = 0;
    unsigned __int128 bytes_ = 0;  // exact, so removing a file after an overflow stays right
};

}  // namespace keldrin
