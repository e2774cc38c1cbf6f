#include "signature/SizeRulesArchive.h"

#include "platform/ByteOrder.h"

namespace keldrin {

namespace {

constexpr uint8_t kEndOfCentralDirectory[4] = {'P', 'K', 5, 6};
constexpr uint32_t kEndRecordBytes = 22;

}  // namespace

std::optional<uint64_t> ZipEndSearch::ExactRecordEnd(const ReadAheadChunk& chunk,
                                                     uint64_t recordEnd, uint64_t commentEnd) {
    if (commentEnd <= chunk.End()) return commentEnd;
    // The loop stops at this chunk's boundary, so the comment is not among the bytes read.
    if (chunk.boundaryFound) return recordEnd;
    pendingRecordEnd_ = recordEnd;
    pendingCommentEnd_ = commentEnd;
    return std::nullopt;
}

std::optional<uint64_t> ZipEndSearch::Search(const ReadAheadChunk& chunk, bool exactOnly) {
    if (pendingRecordEnd_) {
        return *pendingCommentEnd_ <= chunk.End() ? *pendingCommentEnd_ : *pendingRecordEnd_;
    }
    uint8_t record[kEndRecordBytes];
    if (straddlingRecord_) {
        const uint64_t at = *straddlingRecord_;
        straddlingRecord_.reset();
        if (CopyFileBytes(chunk, at, kEndRecordBytes, record) &&
            uint64_t(Le32(record + 16)) + Le32(record + 12) == at) {
            return ExactRecordEnd(chunk, at + kEndRecordBytes,
                                  at + kEndRecordBytes + Le16(record + 20));
        }
        return at + kEndRecordBytes;
    }
    int64_t last = kNoMarker;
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
        const uint64_t directoryEnd = uint64_t(Le32(record + 16)) + Le32(record + 12);
        if (directoryEnd == at) {
            return ExactRecordEnd(chunk, at + kEndRecordBytes,
                                  at + kEndRecordBytes + Le16(record + 20));
        }
    }
    if (exactOnly || last == kNoMarker) return std::nullopt;
    return uint64_t(int64_t(chunk.base) + last) + kEndRecordBytes;
}

std::optional<uint64_t> ZipEndSearch::FirstSector(const ReadAheadChunk& first) {
    return Search(first, true);
}

std::optional<uint64_t> ZipEndSearch::Chunk(const ReadAheadChunk& chunk) {
    return Search(chunk, false);
}

std::optional<uint64_t> ZipEndSearch::Finish() const {
    if (pendingRecordEnd_) return pendingRecordEnd_;
    if (straddlingRecord_) return *straddlingRecord_ + kEndRecordBytes;
    return std::nullopt;
}

uint64_t ZipArchiveEstimate(const uint8_t* block, int32_t length, uint64_t limit) {
    ZipEndSearch search;
    const ReadAheadChunk first = FirstSectorView(block, length, GetSignatureContext().sectorSize);
    if (std::optional<uint64_t> end = search.FirstSector(first)) return *end;
    const ReadAheadResult result =
        ReadAhead(block, length, limit, BoundaryKind::kStandard,
                  [&search](const ReadAheadChunk& chunk) { return search.Chunk(chunk); });
    if (!result.endedByTest) {
        if (std::optional<uint64_t> end = search.Finish()) return *end;
    }
    return result.size;
}

}  // namespace keldrin
