/*
 * Runs the ZIP end search over the first sector and then over the read-ahead chunks, keeping state
 * between calls. That state is a tail of up to 128 bytes from earlier pieces, so Zip64 records
 * before a chunk can still be read; an exact record whose comment lies beyond its chunk; and a
 * record whose 22 bytes straddle the chunk end. Each chunk is searched before its tail is kept,
 * because ReadBytes accepts the tail only when it ends where the chunk begins.
 */
#include "signature/SizeRulesArchive.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

namespace keldrin {

namespace {

constexpr uint8_t kEndOfCentralDirectory[4] = {'P', 'K', 5, 6};
constexpr uint32_t kEndRecordBytes = 22;
constexpr uint32_t kZip64LocatorBytes = 20;
constexpr uint32_t kZip64RecordBytes = 56;  // without extensible data

}  // namespace

std::optional<uint64_t> ZipEndSearch::ExactRecordEnd(const ReadAheadChunk& chunk,
                                                     uint64_t recordEnd, uint64_t commentEnd) {
    // The comment ends inside the bytes read, so the end is known now.
    if (commentEnd <= chunk.End()) return commentEnd;
    // The loop stops at this chunk's boundary, so the comment is not among the bytes read.
    if (chunk.boundaryFound) return recordEnd;
    // The next Search call settles this before it looks for any marker.
    pendingRecordEnd_ = recordEnd;
    pendingCommentEnd_ = commentEnd;
    return std::nullopt;
}

bool ZipEndSearch::ReadBytes(const ReadAheadChunk& chunk, uint64_t fileOffset, uint32_t count,
                             uint8_t* out) const {
    if (CopyFileBytes(chunk, fileOffset, count, out)) return true;
    // Bytes before the chunk come from the tail kept of the pieces before it.
    const uint64_t tailStart = tailEnd_ - tailLength_;
    // The kept tail must end exactly at the chunk base, and the request must start no earlier than
    // the tail and end no later than the chunk.
    if (tailEnd_ != chunk.base || fileOffset < tailStart || fileOffset > chunk.End() ||
        count > chunk.End() - fileOffset) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = fileOffset + i;
        out[i] = at < chunk.base ? tail_[at - tailStart] : chunk.bytes[at - chunk.base];
    }
    return true;
}

void ZipEndSearch::KeepTail(const ReadAheadChunk& chunk) {
    const uint32_t n = std::min<uint32_t>(chunk.length, kTailBytes);
    // A piece at least 128 bytes long, or one not joined to the tail, starts a fresh tail; e.g. a
    // 40-byte piece after a full tail keeps the last 88 old bytes and appends its own 40.
    if (n == kTailBytes || tailEnd_ != chunk.base) {
        tailLength_ = 0;
    } else {
        // A piece shorter than the tail keeps the end of the tail before it.
        const uint32_t keep = std::min<uint32_t>(tailLength_, kTailBytes - n);
        std::memmove(tail_.data(), tail_.data() + tailLength_ - keep, keep);
        tailLength_ = keep;
    }
    std::memcpy(tail_.data() + tailLength_, chunk.bytes + chunk.length - n, n);
    tailLength_ += n;
    tailEnd_ = chunk.End();
}

bool ZipEndSearch::IsExactRecord(const ReadAheadChunk& chunk, uint64_t at,
                                 const uint8_t* record) const {
    // Classic case: the directory offset (field at 16) plus the directory size (field at 12)
    // equals the record's own offset.
    if (uint64_t(Le32(record + 16)) + Le32(record + 12) == at) return true;
    // A Zip64 archive puts its own end record and a locator pointing at it before this record;
    // the central directory then ends where the Zip64 record starts.
    if (at < kZip64LocatorBytes + kZip64RecordBytes) return false;
    uint8_t locator[kZip64LocatorBytes];
    const uint64_t locatorAt = at - kZip64LocatorBytes;
    if (!ReadBytes(chunk, locatorAt, kZip64LocatorBytes, locator)) return false;
    if (Le32(locator) != 0x07064B50) return false;
    const uint64_t recordAt = Le64(locator + 8);
    // The Zip64 record must lie wholly before the locator.
    if (recordAt > locatorAt - kZip64RecordBytes) return false;
    uint8_t zip64[kZip64RecordBytes];
    if (!ReadBytes(chunk, recordAt, kZip64RecordBytes, zip64)) return false;
    // The size field counts the bytes after the record's first 12, so the record's end must land
    // on the locator.
    if (Le32(zip64) != 0x06064B50 || recordAt + 12 + Le64(zip64 + 4) != locatorAt) return false;
    const uint64_t directorySize = Le64(zip64 + 40);
    const uint64_t directoryOffset = Le64(zip64 + 48);
    return directoryOffset <= recordAt && recordAt - directoryOffset == directorySize;
}

std::optional<uint64_t> ZipEndSearch::Search(const ReadAheadChunk& chunk, bool exactOnly) {
    if (pendingRecordEnd_) {
        // With the next chunk read, the end is the comment's end when it now falls inside, else
        // the end of the record's 22 bytes.
        return *pendingCommentEnd_ <= chunk.End() ? *pendingCommentEnd_ : *pendingRecordEnd_;
    }
    uint8_t record[kEndRecordBytes];
    if (straddlingRecord_) {
        const uint64_t at = *straddlingRecord_;
        straddlingRecord_.reset();
        if (CopyFileBytes(chunk, at, kEndRecordBytes, record) && IsExactRecord(chunk, at, record)) {
            return ExactRecordEnd(chunk, at + kEndRecordBytes,
                                  at + kEndRecordBytes + Le16(record + 20));
        }
        // A straddling record that is not exact ends after its fixed 22 bytes.
        return at + kEndRecordBytes;
    }
    int64_t last = kNoMarker;
    // Positions p are counted from chunk.base, and at turns each into a file offset; markers are
    // tried until one is exact, and last keeps the final one seen.
    for (int64_t p = FindMarker(chunk, kEndOfCentralDirectory, 4, INT64_MIN + 1); p != kNoMarker;
         p = FindMarker(chunk, kEndOfCentralDirectory, 4, p + 1)) {
        last = p;
        const uint64_t at = uint64_t(int64_t(chunk.base) + p);
        if (!CopyFileBytes(chunk, at, kEndRecordBytes, record)) {
            // The record's fields run into the next chunk, whose join bytes will hold them.
            if (chunk.boundaryFound) break;
            straddlingRecord_ = at;
            return std::nullopt;
        }
        if (IsExactRecord(chunk, at, record)) {
            return ExactRecordEnd(chunk, at + kEndRecordBytes,
                                  at + kEndRecordBytes + Le16(record + 20));
        }
    }
    // The first sector accepts only an exact record; a chunk without any marker leaves the
    // read-ahead going.
    if (exactOnly || last == kNoMarker) return std::nullopt;
    return uint64_t(int64_t(chunk.base) + last) + kEndRecordBytes;
}

std::optional<uint64_t> ZipEndSearch::FirstSector(const ReadAheadChunk& first) {
    const std::optional<uint64_t> end = Search(first, true);
    KeepTail(first);
    return end;
}

std::optional<uint64_t> ZipEndSearch::Chunk(const ReadAheadChunk& chunk) {
    const std::optional<uint64_t> end = Search(chunk, false);
    KeepTail(chunk);
    return end;
}

std::optional<uint64_t> ZipEndSearch::Finish() const {
    if (pendingRecordEnd_) return pendingRecordEnd_;
    if (straddlingRecord_) return *straddlingRecord_ + kEndRecordBytes;
    return std::nullopt;
}

uint64_t ZipArchiveEstimate(const uint8_t* block, int32_t length, uint64_t limit) {
    ZipEndSearch search;
    const ReadAheadChunk first = FirstSectorView(block, length, GetSignatureContext().sectorSize);
    // An exact record in the first sector ends the archive without reading ahead.
    if (std::optional<uint64_t> end = search.FirstSector(first)) return *end;
    const ReadAheadResult result =
        ReadAhead(block, length, limit, BoundaryKind::kStandard,
                  [&search](const ReadAheadChunk& chunk) { return search.Chunk(chunk); });
    // When the end test decided, result.size is that end; otherwise Finish settles a pending or
    // straddling record from the last chunk.
    if (!result.endedByTest) {
        if (std::optional<uint64_t> end = search.Finish()) return *end;
    }
    return result.size;
}

}  // namespace keldrin
