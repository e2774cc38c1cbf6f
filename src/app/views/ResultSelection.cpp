/*
 * Keeps the checked set as a bit vector over the entries given to Reset. Set updates the count,
 * the exact byte sum and the per-group counts whenever a bit flips. CheckedInIdentityOrder reads
 * the bits back and sorts them by a key built from each record.
 */
#include "app/views/ResultSelection.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace keldrin {

void CResultSelection::Reset(const std::vector<ScanEntry>* entries, std::vector<uint32_t> groups,
                             size_t groupCount) {
    entries_ = entries;
    size_ = entries ? static_cast<uint32_t>(entries->size()) : 0;
    // One 64-bit word per 64 entries, rounded up: 65 entries take 2 words.
    bits_.assign((size_ + 63) / 64, 0);
    groups_ = std::move(groups);
    // A shorter groups vector is padded with group 0 and a longer one is cut, so groups_[i] exists
    // for every index below size_.
    groups_.resize(size_, 0);
    groupChecked_.assign(groupCount, 0);
    count_ = 0;
    bytes_ = 0;
}

void CResultSelection::Clear() {
    std::fill(bits_.begin(), bits_.end(), 0);
    std::fill(groupChecked_.begin(), groupChecked_.end(), 0);
    count_ = 0;
    bytes_ = 0;
}

bool CResultSelection::Set(uint32_t index, bool checked) {
    // Setting a bit to the value it already has changes nothing, so repeated calls cannot drift
    // the count or the sums.
    if (index >= size_ || IsChecked(index) == checked) return false;
    // The bit is known to differ here, so XOR flips it.
    bits_[index >> 6] ^= uint64_t(1) << (index & 63);
    const uint64_t size = (*entries_)[index].size;
    const uint32_t group = groups_[index];
    if (checked) {
        ++count_;
        bytes_ += size;
        // A group number at or past groupCount is not counted anywhere.
        if (group < groupChecked_.size()) ++groupChecked_[group];
    } else {
        --count_;
        bytes_ -= size;
        if (group < groupChecked_.size()) --groupChecked_[group];
    }
    return true;
}

uint64_t CResultSelection::Bytes() const {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    return bytes_ > kMax ? kMax : static_cast<uint64_t>(bytes_);
}

std::vector<uint32_t> CResultSelection::CheckedInIdentityOrder() const {
    struct Key {
        uint32_t high;
        uint32_t id;
        uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(count_);
    for (size_t word = 0; word < bits_.size(); ++word)
        for (uint64_t w = bits_[word]; w != 0; w &= w - 1) {
            const auto index = static_cast<uint32_t>(word * 64 + std::countr_zero(w));
            const ScanEntry& e = (*entries_)[index];
            uint16_t second = 0;  // the 16 bits after the source id, as the record holds them
            std::memcpy(&second, reinterpret_cast<const char*>(&e) + 2, sizeof second);
            // With sourceId 3 and second 5, high is 3 * 65536 + 5 = 196613.
            keys.push_back({uint32_t(e.sourceId) * 65536u + second, e.id, index});
        }
    // The stable sort keeps equal keys in index order, so the first of a run is the lowest index.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.high != b.high ? a.high < b.high : a.id < b.id;
    });
    std::vector<uint32_t> out;
    out.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        if (i == 0 || keys[i].high != keys[i - 1].high || keys[i].id != keys[i - 1].id)
            out.push_back(keys[i].index);
    return out;
}

}  // namespace keldrin
