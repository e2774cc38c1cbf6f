/*
 * Implements the shared read-ahead loop and its helpers. RunReadAhead reads the sectors after the
 * candidate's hit sector in chunks, into the process-wide scratch buffer or from the context's
 * chunk source. Each chunk goes through the boundary scan (IdentifyBlock, then IsStructureSector,
 * sector by sector) and is then offered to the rule's end test as a ReadAheadChunk. That chunk
 * carries the previous chunk's last bytes as join bytes, so FindMarker and CopyFileBytes can see
 * data split across two chunks. All state is shared through SignatureContext: the loop reads from
 * hitSector + 1 on, and the boundary scan advances cursorSector.
 */
#include "signature/ReadAhead.h"

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"
#include "signature/SizeRulesStructure.h"
#include "storage/SectorDevice.h"

namespace keldrin {

namespace {

// Type id that the MPEG variant of the boundary scan does not count as a boundary, so a sector
// matching it inside the data does not end the estimate.
constexpr int32_t kMpegType = 15;

// Negative positions index the join bytes from their end: i = -1 gives join[joinLength - 1], the
// byte just before bytes[0]. The caller keeps i within -joinLength and length - 1.
uint8_t ByteAt(const ReadAheadChunk& chunk, int64_t i) {
    return i < 0 ? chunk.join[int64_t(chunk.joinLength) + i] : chunk.bytes[i];
}

// Compares through ByteAt, so a marker that starts in the join bytes and ends in the chunk
// compares as one run.
bool MatchesAt(const ReadAheadChunk& chunk, int64_t pos, const uint8_t* marker, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) {
        if (ByteAt(chunk, pos + int64_t(j)) != marker[j]) return false;
    }
    return true;
}

// Stops at the first boundary sector k and adds k sectors to *size. With a 512-byte sector and a
// boundary in the third sector, *size grows by 1024. A trailing partial sector of bytes is never
// examined.
int32_t ScanBoundary(uint32_t bytes, const uint8_t* buffer, uint64_t* size, bool mpegIsData) {
    SignatureContext& ctx = GetSignatureContext();
    const int32_t ss = ctx.sectorSize;
    if (ss <= 0 || buffer == nullptr) return 0;
    const uint32_t sectors = bytes / uint32_t(ss);
    for (uint32_t k = 0; k < sectors; ++k) {
        // Checks that read the device look at the cursor, so it must name this sector.
        ++ctx.cursorSector;
        const uint8_t* sector = buffer + size_t(k) * size_t(ss);
        const SignatureHit hit = IdentifyBlock(sector, ss);
        // Any recognised kind is a boundary, including kinds whose row has no size rule.
        bool boundary = hit.typeId != kNoMatchType && !(mpegIsData && hit.typeId == kMpegType);
        if (!boundary) boundary = IsStructureSector(sector, ss);
        if (boundary) {
            *size += uint64_t(k) * uint64_t(ss);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Hands out the static buffer the first time; after that it returns whatever the context already
// holds.
uint8_t* EnsureScratchBuffer() {
    // Static storage: the buffer outlives every engine, so no engine's destructor can free it.
    alignas(64) static uint8_t storage[SignatureContext::kScratchSize];
    SignatureContext& ctx = GetSignatureContext();
    if (ctx.scratch == nullptr) ctx.scratch = storage;
    return ctx.scratch;
}

// Leaves join null and base 0, so marker searches see only the block itself and file offsets equal
// block offsets.
ReadAheadChunk FirstSectorView(const uint8_t* block, int32_t length, int32_t sectorSize) {
    ReadAheadChunk chunk;
    chunk.bytes = block;
    chunk.length = block != nullptr && length > 0 ? uint32_t(length) : 0;
    chunk.sectorSize = sectorSize;
    return chunk;
}

int64_t FindMarker(const ReadAheadChunk& chunk, const uint8_t* marker, uint32_t n, int64_t from) {
    if (n == 0 || chunk.bytes == nullptr) return kNoMarker;
    const int64_t length = chunk.length;
    // Markers that start in the join bytes and end inside this chunk.
    const int64_t joinStart = -int64_t(std::min<uint32_t>(chunk.joinLength, n - 1));
    for (int64_t p = std::max(from, joinStart); p < 0; ++p) {
        if (p + int64_t(n) > length) break;
        if (MatchesAt(chunk, p, marker, n)) return p;
    }
    int64_t p = std::max<int64_t>(from, 0);
    while (p + int64_t(n) <= length) {
        // memchr looks for the first byte only among start positions p through length - n, which
        // is length - n - p + 1 candidates.
        const void* hit =
            std::memchr(chunk.bytes + p, marker[0], size_t(length - int64_t(n) - p + 1));
        if (hit == nullptr) return kNoMarker;
        p = static_cast<const uint8_t*>(hit) - chunk.bytes;
        if (std::memcmp(chunk.bytes + p, marker, n) == 0) return p;
        ++p;
    }
    return kNoMarker;
}

// The first search starts below any join position, so the join bytes are included. Each later
// search restarts one byte past the last find, so overlapping occurrences are counted too.
int64_t FindLastMarker(const ReadAheadChunk& chunk, const uint8_t* marker, uint32_t n) {
    int64_t last = kNoMarker;
    for (int64_t p = FindMarker(chunk, marker, n, INT64_MIN + 1); p != kNoMarker;
         p = FindMarker(chunk, marker, n, p + 1)) {
        last = p;
    }
    return last;
}

// With 512-byte sectors, c = 1024 is padded at once. For c = 700, bytes 700 to 1023 (or up to the
// chunk's end, if sooner) must all be zero.
bool IsPaddedEnd(const ReadAheadChunk& chunk, uint64_t c) {
    const uint64_t ss = chunk.sectorSize > 0 ? uint64_t(chunk.sectorSize) : 1;
    if (c % ss == 0) return true;
    const uint64_t sectorEnd = std::min<uint64_t>((c / ss + 1) * ss, chunk.length);
    for (uint64_t i = c; i < sectorEnd; ++i) {
        if (chunk.bytes[i] != 0) return false;
    }
    return true;
}

std::optional<uint64_t> PaddedMarkerEnd(const ReadAheadChunk& chunk, const uint8_t* marker,
                                        uint32_t n) {
    for (int64_t p = FindMarker(chunk, marker, n, INT64_MIN + 1); p != kNoMarker;
         p = FindMarker(chunk, marker, n, p + 1)) {
        const uint64_t c = uint64_t(p + int64_t(n));  // >= 1: the marker ends inside the chunk
        if (IsPaddedEnd(chunk, c)) return chunk.base + c;
    }
    return std::nullopt;
}

// The lowest file offset held is the first join byte, base - joinLength. The third test rejects a
// count that wraps the offset.
bool CopyFileBytes(const ReadAheadChunk& chunk, uint64_t fileOffset, uint32_t count, uint8_t* out) {
    const uint64_t first = chunk.base - chunk.joinLength;
    if (fileOffset < first || fileOffset + count > chunk.End() || fileOffset + count < fileOffset) {
        return false;
    }
    const int64_t rel = int64_t(fileOffset - chunk.base);
    for (uint32_t i = 0; i < count; ++i) out[i] = ByteAt(chunk, rel + int64_t(i));
    return true;
}

ReadAheadResult RunReadAhead(const uint8_t* block, int32_t length, uint64_t limit,
                             BoundaryKind kind, ChunkTest test, void* state) {
    SignatureContext& ctx = GetSignatureContext();
    const int32_t ss = ctx.sectorSize;
    ReadAheadResult result;
    // The first sector alone is the estimate whenever nothing further is read, including a bad
    // sector size or a missing device.
    result.size = ss > 0 ? uint64_t(ss) : 0;
    if (ss <= 0 || uint64_t(ss) > SignatureContext::kScratchSize || ctx.device == nullptr) {
        return result;
    }
    uint8_t* scratch = EnsureScratchBuffer();
    const uint64_t chunkSectors = SignatureContext::kScratchSize / uint64_t(ss);

    uint8_t join[kJoinBytes];
    uint32_t joinLength = 0;
    if (block != nullptr && length > 0) {
        joinLength = std::min<uint32_t>(kJoinBytes, uint32_t(length));
        std::memcpy(join, block + length - joinLength, joinLength);
    }

    // The first chunk follows the first sector, so its file offset is one sector.
    uint64_t base = ss;
    // A partial sector in limit is dropped: a limit of 1000 bytes with 512-byte sectors allows one
    // sector.
    uint64_t remaining = limit / uint64_t(ss);
    uint64_t consumed = 0;
    uint64_t extra = 0;
    while (remaining != 0) {
        const uint64_t first = ctx.hitSector + 1 + consumed;
        const uint64_t deviceSectors = ctx.device->sectorCount;
        // A chunk that would cross the device end is cut to the sectors that exist, so a file
        // ending in the device's last chunk keeps its tail.
        if (first <= ctx.hitSector || first >= deviceSectors) break;
        // With 512-byte sectors chunkSectors is 128. With a device of 1000 sectors, first = 950
        // and 500 remaining, n is 50.
        const uint64_t n = std::min({chunkSectors, remaining, deviceSectors - first});
        uint32_t got = 0;
        // A sector the medium cannot give inside the file: what came before it is still looked
        // at, and when no end turns up there the file runs into the bad sector, so recovering
        // it meets the fault and says so instead of handing out a file cut short.
        bool unreadable = false;
        if (ctx.chunkSource != nullptr &&
            ctx.chunkSource->CopySectors(first, uint32_t(n), scratch)) {
            got = uint32_t(n);
        } else if (const int32_t rc =
                       ReadSectors(*ctx.device, scratch, first, int32_t(n), uint32_t(ss), &got);
                   rc != kErrorSuccess) {
            if (rc == kErrorNotReady) {
                // The device is gone: an estimate cut here is no estimate, nothing is recorded.
                ctx.cancelStatus = rc;
                break;
            }
            // Any read error other than a read fault or a vanished device ends the loop with the
            // estimate as it stands.
            if (rc != kErrorReadFault) break;
            // A failed 64 KiB read gives none of its sectors: those before the bad one are read
            // one by one.
            while (got < n) {
                uint32_t one = 0;
                const int32_t single = ReadSectors(*ctx.device, scratch + size_t(got) * ss,
                                                   first + got, 1, uint32_t(ss), &one);
                if (single == kErrorNotReady) ctx.cancelStatus = single;
                if (single != kErrorSuccess || one != 1) break;
                ++got;
            }
            if (ctx.cancelStatus == kErrorNotReady) break;
            unreadable = true;
        }
        extra += got;
        if (ctx.progress != nullptr && got != 0) {
            const uint64_t done = ctx.sectorsScanned + extra;
            const uint64_t percent = ctx.sectorsTotal != 0 ? done * 100 / ctx.sectorsTotal : 0;
            const int32_t answer =
                ctx.progress(ctx.progressContext, int32_t(percent + 10), ctx.scale, ctx.secondsLeft,
                             done, ctx.sectorsTotal, ctx.filesFound, 0);
            // A non-zero answer is kept in the context's cancel status, so the caller can tell
            // that a rule was stopped.
            if (answer != 0) {
                ctx.cancelStatus = answer;
                break;
            }
        }
        // When no sector of this chunk could be read, the estimate takes in one more sector and
        // ends.
        if (got == 0) {
            result.size += uint64_t(ss);
            break;
        }

        const uint32_t bytes = got * uint32_t(ss);
        ReadAheadChunk chunk;
        chunk.bytes = scratch;
        chunk.length = bytes;
        chunk.join = join;
        chunk.joinLength = joinLength;
        chunk.base = base;
        chunk.sectorSize = ss;
        // result.size equals base at this point, so the boundary scan turns the sector index into
        // a file offset.
        uint64_t boundary = result.size;
        chunk.boundaryFound =
            (kind == BoundaryKind::kMpeg ? ScanForBoundaryMpeg(bytes, scratch, &boundary)
                                         : ScanForBoundary(bytes, scratch, &boundary)) != 0;
        chunk.boundary = boundary;

        if (test != nullptr) {
            if (std::optional<uint64_t> end = test(state, chunk)) {
                // An end past the boundary belongs to the file that begins there: taking it
                // would make the deep scan step over that file, so the boundary decides.
                result.size = chunk.boundaryFound ? std::min(*end, boundary) : *end;
                result.endedByTest = true;
                return result;
            }
        }
        if (chunk.boundaryFound) {
            result.size = boundary;
            return result;
        }
        result.size += bytes;
        // The estimate covers the good sectors plus the bad one, so recovering the file reaches
        // the fault.
        if (unreadable) {
            result.size += uint64_t(ss);
            break;
        }
        base += bytes;
        consumed += got;
        remaining -= got;
        // The next chunk's join bytes are this chunk's last bytes, so a marker split across the
        // two is found.
        joinLength = std::min<uint32_t>(kJoinBytes, bytes);
        std::memcpy(join, scratch + bytes - joinLength, joinLength);
    }
    return result;
}

uint64_t BoundaryRuleEstimate(const uint8_t* block, int32_t length, uint64_t limit) {
    return RunReadAhead(block, length, limit, BoundaryKind::kStandard, nullptr, nullptr).size;
}

int32_t ScanForBoundary(uint32_t bytes, const uint8_t* buffer, uint64_t* size) {
    return ScanBoundary(bytes, buffer, size, false);
}

int32_t ScanForBoundaryMpeg(uint32_t bytes, const uint8_t* buffer, uint64_t* size) {
    return ScanBoundary(bytes, buffer, size, true);
}

// A stated size of 0 with a 16-byte header gives one sector. A stated size of 5 GiB with a 1 GiB
// limit gives 1 GiB.
uint64_t HeaderFieldSize(uint64_t stated, uint64_t headerLength, uint64_t limit) {
    const uint64_t ss = uint64_t(std::max(GetSignatureContext().sectorSize, 1));
    const uint64_t size = std::min(stated, limit);
    return size < headerLength ? ss : size;
}

// A sector is uniform when its first byte is 0x00 or 0xFF and each byte equals the next, which the
// memcmp of the sector against itself shifted by one checks. Any other sector, or one starting
// before from, resets the run. Because the state persists across calls, a run continues over
// chunks fed in order.
void UniformRun::Piece(const ReadAheadChunk& chunk, uint64_t from) {
    const uint32_t ss = uint32_t(std::max(chunk.sectorSize, 1));
    for (uint32_t at = 0; at + ss <= chunk.length; at += ss) {
        const uint8_t* sector = chunk.bytes + at;
        const uint64_t offset = chunk.base + at;
        const bool uniform = (sector[0] == 0x00 || sector[0] == 0xFF) &&
                             std::memcmp(sector, sector + 1, ss - 1) == 0;
        if (!uniform || offset < from) {
            bytes_ = 0;
            continue;
        }
        // A change of value starts a new run: zero sectors followed by an 0xFF sector leave a run
        // that starts at the 0xFF sector.
        if (bytes_ == 0 || sector[0] != value_) {
            bytes_ = 0;
            start_ = offset;
            value_ = sector[0];
        }
        bytes_ += ss;
    }
}

}  // namespace keldrin
