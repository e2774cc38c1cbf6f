#include "signature/formats/Pdf.h"

#include <optional>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckPdf(const uint8_t* block, int32_t length) {
    if (!block || length < 5) return kNoMatchType;
    return TextAt(block, length, 0, "%PDF-") ? 8 : kNoMatchType;
}

namespace {

constexpr uint64_t kPdfLimit = 0x40000000;

// Every "%%EOF" with the one end-of-line after it may end the file: a linearized PDF has one after
// its first page and incremental updates add more, so the last one before the boundary (or the
// limit) ends it.
class PdfEndSearch {
public:
    // Looks at one piece of the file (the first sector, then each chunk); decides only when the
    // piece holds a boundary, as reading stops there.
    std::optional<uint64_t> Piece(const ReadAheadChunk& chunk) {
        const uint64_t stop = chunk.boundaryFound ? chunk.boundary : UINT64_MAX;
        if (eol_ != Eol::kNone && chunk.length > 0) {
            // The end-of-line of the last candidate begins this piece.
            uint64_t end = *candidate_;
            if (eol_ == Eol::kAny && chunk.bytes[0] == '\r') {
                ++end;
                if (chunk.length > 1 && chunk.bytes[1] == '\n') ++end;
            } else if (chunk.bytes[0] == '\n') {
                ++end;
            }
            if (end <= stop) candidate_ = end;
            eol_ = Eol::kNone;
        }
        for (int64_t p = FindMarker(chunk, "%%EOF", 5, INT64_MIN + 1); p != kNoMarker;
             p = FindMarker(chunk, "%%EOF", 5, p + 1)) {
            const uint64_t markerEnd = uint64_t(int64_t(chunk.base) + p + 5);
            if (markerEnd > stop) break;
            Eol eol = Eol::kNone;
            const uint64_t q = uint64_t(p + 5);
            uint64_t end = markerEnd;
            if (q == chunk.length) {
                eol = Eol::kAny;
            } else if (chunk.bytes[q] == '\r') {
                ++end;
                if (q + 1 == chunk.length) {
                    eol = Eol::kLineFeed;
                } else if (chunk.bytes[q + 1] == '\n') {
                    ++end;
                }
            } else if (chunk.bytes[q] == '\n') {
                ++end;
            }
            candidate_ = end <= stop ? end : markerEnd;
            eol_ = eol;
        }
        if (chunk.boundaryFound) return candidate_;
        return std::nullopt;
    }

    std::optional<uint64_t> Candidate() const { return candidate_; }

private:
    enum class Eol { kNone, kAny, kLineFeed };  // what may still follow the candidate
    std::optional<uint64_t> candidate_;
    Eol eol_ = Eol::kNone;
};

}  // namespace

uint64_t SizePdf(const uint8_t* block, int32_t length) {
    // After a candidate, 1 MiB of zeroed (or erased) sectors is free space: the candidate ends it.
    static constexpr uint64_t kFreeRun = 1024 * 1024;
    PdfEndSearch search;
    UniformRun run;
    search.Piece(FirstSectorView(block, length, GetSignatureContext().sectorSize));
    const ReadAheadResult result =
        ReadAhead(block, length, kPdfLimit, BoundaryKind::kStandard,
                  [&](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                      if (std::optional<uint64_t> end = search.Piece(chunk)) return end;
                      const std::optional<uint64_t> candidate = search.Candidate();
                      run.Piece(chunk, candidate.value_or(UINT64_MAX));
                      if (candidate && run.Bytes() >= kFreeRun) return candidate;
                      return std::nullopt;
                  });
    if (result.endedByTest) return result.size;
    // The limit, the device end or a failed read: the last candidate read still ends the file.
    return search.Candidate().value_or(result.size);
}

}  // namespace keldrin
