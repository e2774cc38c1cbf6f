#include "signature/formats/TransportStream.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

namespace {

constexpr uint8_t kSyncByte = 0x47;
constexpr int32_t kPacketSize = 188;
constexpr int32_t kProbeBytes = 4096;  // 22 packets
constexpr int32_t kProbePackets = 22;

enum class Continuation { kReadFailed, kContinues, kNew };

// Whether the sector before the cursor ends with packets of the stream this block starts: a
// packet start at every 188-byte step back from its end. One stray sync byte among unrelated
// data is no stream, and taking it for one would lose the stream that begins here.
Continuation PreviousSector(uint8_t* buffer, size_t capacity) {
    const SignatureContext& context = GetSignatureContext();
    if (!ReadContextSectors(context.cursorSector - 1, 1, buffer, capacity)) {
        return Continuation::kReadFailed;
    }
    const int32_t sectorSize = context.sectorSize;
    for (int32_t j = 1; j <= sectorSize / kPacketSize; ++j) {
        if (buffer[sectorSize - kPacketSize * j] != kSyncByte) return Continuation::kNew;
    }
    return Continuation::kContinues;
}

}  // namespace

int32_t CheckTransportStream(const uint8_t* block, int32_t length) {
    if (!block || length < kPacketSize) return kNoMatchType;
    if (block[0] != kSyncByte) return kNoMatchType;
    if (block[1] == 0 && block[2] == 0 && block[3] == 0) return kNoMatchType;
    for (int32_t offset = kPacketSize; offset < length; offset += kPacketSize) {
        if (block[offset] != kSyncByte) return kNoMatchType;
    }

    const SignatureContext& context = GetSignatureContext();
    const int32_t sectorSize = context.sectorSize;
    if (sectorSize <= 0 || sectorSize > kMaxSignatureSectorSize) return kNoMatchType;
    // Whole sectors covering the 22 packets, whatever the sector size divides into.
    const int32_t count = (kProbeBytes + sectorSize - 1) / sectorSize;
    const size_t bytes = size_t(count) * size_t(sectorSize);
    std::array<uint8_t, kProbeBytes> local{};
    std::vector<uint8_t> large;
    uint8_t* buffer = local.data();
    if (bytes > local.size()) {
        large.assign(bytes, 0);
        buffer = large.data();
    }
    if (!ReadContextSectors(context.cursorSector, count, buffer, bytes)) return kNoMatchType;
    for (int32_t k = 0; k < kProbePackets; ++k) {
        if (buffer[kPacketSize * k] != kSyncByte) return kNoMatchType;
    }

    // A block inside a stream found before is not a new stream. Sector 0 has nothing before it.
    if (context.tsContinuation && context.cursorSector > 0 &&
        PreviousSector(buffer, bytes) != Continuation::kNew) {
        return kNoMatchType;
    }
    for (const auto& [first, last] : context.tsRegions) {
        if (first <= context.hitSector && context.hitSector <= last) return kNoMatchType;
    }
    return 20;
}

int32_t CheckAvchdStream(const uint8_t* block, int32_t length) {
    // 192-byte packets: a 4-byte arrival time stamp, then a packet carrying the program
    // association section.
    if (!block || length < 16) return kNoMatchType;
    static constexpr uint8_t kAssociationSection[8] = {0x00, 0x00, 0xB0, 0x11,
                                                       0x00, 0x00, 0xC1, 0x00};
    if (!BytesAt(block, length, 8, kAssociationSection, 8)) return kNoMatchType;
    if (Le32(block) == 0) return 47;
    // A non-zero time stamp right after an MTS hit is a later packet of that stream.
    return GetSignatureContext().previousHitWasMts ? kNoMatchType : 47;
}

uint64_t SizeTransportStream(const uint8_t* block, int32_t length) {
    SignatureContext& context = GetSignatureContext();
    const uint64_t ss = uint64_t(std::max(context.sectorSize, 1));
    if (!block || length < kPacketSize) return OneSectorBytes();

    // Packets are followed across chunks: next is the file offset of the first packet not yet
    // checked and packetEnd the end of the last whole packet that began with a sync byte. The
    // packet that straddles into the next chunk is checked by its first byte, kept here since
    // it may lie further back than the join bytes reach.
    struct Walk {
        uint64_t next = 0;
        uint64_t packetEnd = 0;
        bool pendingSync = false;
        bool broken = false;
    } walk;
    const uint64_t blockBytes = uint64_t(length);
    for (uint64_t p = 0; p < blockBytes; p += kPacketSize) {
        if (block[p] != kSyncByte) {
            walk.broken = true;
            break;
        }
        walk.next = p + kPacketSize;
        if (walk.next <= blockBytes) {
            walk.packetEnd = walk.next;
        } else {
            walk.next = p;
            walk.pendingSync = true;
        }
    }

    uint64_t estimate = ss;
    if (!walk.broken) {
        const ReadAheadResult result = ReadAhead(
            block, length, 0x1000000000, BoundaryKind::kStandard,
            [&walk](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                for (uint64_t p = walk.next; p < chunk.End(); p += kPacketSize) {
                    const bool sync = p < chunk.base ? walk.pendingSync
                                                     : chunk.bytes[p - chunk.base] == kSyncByte;
                    if (!sync) {
                        walk.broken = true;
                        break;
                    }
                    walk.next = p + kPacketSize;
                    if (walk.next <= chunk.End()) {
                        walk.packetEnd = walk.next;
                    } else {
                        walk.next = p;
                        walk.pendingSync = true;
                        break;
                    }
                }
                // Nothing read later can move the end of a broken stream: stop reading.
                if (walk.broken) return std::min(walk.packetEnd, chunk.SizeAfter());
                return std::nullopt;
            });
        estimate = result.size;
    }
    if (walk.packetEnd != 0 && walk.packetEnd < estimate) estimate = walk.packetEnd;
    // A later block inside this stream is not taken for a new one.
    const uint64_t sectors = std::max<uint64_t>((estimate + ss - 1) / ss, 1);
    context.tsRegions.emplace_back(context.hitSector, context.hitSector + sectors - 1);
    return estimate;
}

uint64_t SizeAvchdStream(const uint8_t* block, int32_t length) {
    return BoundaryRuleEstimate(block, length, 0x180000000);
}

}  // namespace keldrin
