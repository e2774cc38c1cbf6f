// End tests shared by several archive rows (ZIP and the Open XML packages built on it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "signature/ReadAhead.h"

namespace keldrin {

// Finds where a ZIP archive ends, chunk after chunk of one read-ahead. The end is the first
// end-of-central-directory record whose central directory (stated offset + size) ends exactly
// where the record starts, plus its comment when the comment lies inside the bytes read (else its
// fixed 22 bytes); in a Zip64 archive the directory ends at the Zip64 end record instead. A
// record or comment that runs past a chunk is settled with the next chunk.
// Without such a record: 22 bytes past the chunk's last record, so a second small archive in the
// same chunk is not swallowed by the first.
class ZipEndSearch {
public:
    // The first sector: only an exact record ends the archive there.
    std::optional<uint64_t> FirstSector(const ReadAheadChunk& first);
    // A chunk read ahead (the end test).
    std::optional<uint64_t> Chunk(const ReadAheadChunk& chunk);
    // The read-ahead stopped without a decision (limit, device end, read failure): a record seen
    // whose comment never arrived still ends the archive.
    std::optional<uint64_t> Finish() const;

private:
    std::optional<uint64_t> Search(const ReadAheadChunk& chunk, bool exactOnly);
    // An exact record's end: its comment when the chunk holds it, else settled by the next chunk
    // (or at once, after the record's 22 bytes, when the loop stops in this chunk).
    std::optional<uint64_t> ExactRecordEnd(const ReadAheadChunk& chunk, uint64_t recordEnd,
                                           uint64_t commentEnd);

    // Whether the record at the file offset closes a central directory that ends where the
    // record starts, or, in a Zip64 archive, where the Zip64 end record its locator names starts.
    bool IsExactRecord(const ReadAheadChunk& chunk, uint64_t at, const uint8_t* record) const;
    // CopyFileBytes that also reaches back into the tail kept of the pieces before the chunk.
    bool ReadBytes(const ReadAheadChunk& chunk, uint64_t fileOffset, uint32_t count,
                   uint8_t* out) const;
    void KeepTail(const ReadAheadChunk& chunk);

    // The Zip64 end record (56 bytes) and its locator (20) before the classic record.
    static constexpr uint32_t kTailBytes = 128;
    std::array<uint8_t, kTailBytes> tail_{};
    uint32_t tailLength_ = 0;
    uint64_t tailEnd_ = 0;  // file offset just past the kept tail

    std::optional<uint64_t> pendingRecordEnd_;  // exact record whose comment runs on
    std::optional<uint64_t> pendingCommentEnd_;
    std::optional<uint64_t> straddlingRecord_;  // record whose fields run past the chunk
};

// The Open XML and ZIP estimate: the read-ahead with ZipEndSearch.
uint64_t ZipArchiveEstimate(const uint8_t* block, int32_t length, uint64_t limit);

}  // namespace keldrin
