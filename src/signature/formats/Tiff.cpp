#include "signature/formats/Tiff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ByteOrder.h"
#include "signature/ReadAhead.h"
#include "signature/SignatureBytes.h"

namespace keldrin {

int32_t CheckTiff(const uint8_t* block, int32_t length) {
    if (!block || length < 4) return kNoMatchType;
    static constexpr uint8_t kBigEndian[4] = {'M', 'M', 0x00, 0x2A};
    static constexpr uint8_t kLittleEndian[4] = {'I', 'I', 0x2A, 0x00};
    return (BytesAt(block, length, 0, kBigEndian, 4) || BytesAt(block, length, 0, kLittleEndian, 4))
               ? 32
               : kNoMatchType;
}

namespace {

constexpr uint64_t kTiffLimit = 0x8000000;
// Bounds on the structure walk: directories visited (against cycles and chains of garbage),
// entries per directory and strips or tiles in all.
constexpr int kMaxDirectories = 64;
constexpr uint32_t kMaxEntries = 1024;
constexpr uint64_t kMaxPieces = 65536;

// Bytes of the candidate file by file offset: the first sector from the block, the rest read
// from the device a sector at a time through a few cached sectors.
class FileBytes {
public:
    FileBytes(const uint8_t* block, int32_t length) : block_(block), length_(uint32_t(length)) {
        const SignatureContext& ctx = GetSignatureContext();
        ss_ = uint32_t(ctx.sectorSize);
        hit_ = ctx.hitSector;
    }

    bool Read(uint64_t offset, uint32_t count, uint8_t* out) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = offset + i;
            if (at < offset) return false;
            if (at < length_) {
                out[i] = block_[at];
                continue;
            }
            const uint8_t* sector = Sector(at / ss_);
            if (sector == nullptr) return false;
            out[i] = sector[at % ss_];
        }
        return true;
    }

private:
    const uint8_t* Sector(uint64_t index) {
        for (Slot& slot : slots_) {
            if (slot.valid && slot.index == index) return slot.bytes.data();
        }
        Slot& slot = slots_[victim_];
        victim_ = (victim_ + 1) % slots_.size();
        slot.bytes.resize(ss_);
        slot.valid = ReadContextSectors(hit_ + index, 1, slot.bytes.data(), slot.bytes.size());
        slot.index = index;
        return slot.valid ? slot.bytes.data() : nullptr;
    }

    struct Slot {
        std::vector<uint8_t> bytes;
        uint64_t index = 0;
        bool valid = false;
    };
    const uint8_t* block_;
    uint32_t length_;
    uint32_t ss_ = 512;
    uint64_t hit_ = 0;
    std::array<Slot, 4> slots_;
    size_t victim_ = 0;
};

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {};
};

uint32_t TypeBytes(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
        case 3:
        case 8:
            return 2;  // SHORT, SSHORT
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;  // LONG, SLONG, FLOAT, IFD
        case 5:
        case 10:
        case 12:
            return 8;  // RATIONAL, SRATIONAL, DOUBLE
        default:
            return 0;
    }
}

class TiffWalk {
public:
    TiffWalk(const uint8_t* block, int32_t length)
        : bytes_(block, length), bigEndian_(block[0] == 'M') {}

    // The end of the furthest directory, value, strip or tile; nullopt when the structure
    // cannot be read.
    std::optional<uint64_t> End() {
        uint8_t first[4];
        if (!bytes_.Read(4, 4, first)) return std::nullopt;
        std::vector<uint64_t> pending{U32(first)};
        std::vector<uint64_t> visited;
        uint64_t end = 8;
        while (!pending.empty()) {
            const uint64_t ifd = pending.back();
            pending.pop_back();
            if (ifd < 8 || std::find(visited.begin(), visited.end(), ifd) != visited.end())
                continue;
            if (visited.size() == kMaxDirectories) return std::nullopt;
            visited.push_back(ifd);
            if (!Directory(ifd, pending, end)) return std::nullopt;
        }
        // Without a single directory the header alone tells nothing of the file's end.
        if (visited.empty()) return std::nullopt;
        return end;
    }

private:
    uint32_t U16(const uint8_t* p) const { return bigEndian_ ? Be16(p) : Le16(p); }
    uint32_t U32(const uint8_t* p) const { return bigEndian_ ? Be32(p) : Le32(p); }

    // Element i of an entry's values as an unsigned number (SHORT or LONG).
    bool Element(const Entry& e, uint64_t i, uint64_t* value) {
        const uint32_t width = TypeBytes(e.type);
        if (width != 2 && width != 4) return false;
        uint8_t raw[4];
        if (uint64_t(e.count) * width <= 4) {
            std::memcpy(raw, e.field + i * width, width);
        } else if (!bytes_.Read(U32(e.field) + i * width, width, raw)) {
            return false;
        }
        *value = width == 2 ? U16(raw) : U32(raw);
        return true;
    }

    bool Directory(uint64_t ifd, std::vector<uint64_t>& pending, uint64_t& end) {
        uint8_t raw[12];
        if (!bytes_.Read(ifd, 2, raw)) return false;
        const uint32_t count = U16(raw);
        if (count == 0 || count > kMaxEntries) return false;
        const uint64_t nextField = ifd + 2 + 12ull * count;
        end = std::max(end, nextField + 4);
        const Entry* offsets = nullptr;
        const Entry* sizes = nullptr;
        const Entry* thumbnail = nullptr;
        const Entry* thumbnailSize = nullptr;
        std::vector<Entry> entries(count);
        for (uint32_t k = 0; k < count; ++k) {
            if (!bytes_.Read(ifd + 2 + 12ull * k, 12, raw)) return false;
            Entry& e = entries[k];
            e.tag = uint16_t(U16(raw));
            e.type = uint16_t(U16(raw + 2));
            e.count = U32(raw + 4);
            std::memcpy(e.field, raw + 8, 4);
            const uint64_t valueBytes = uint64_t(e.count) * TypeBytes(e.type);
            if (valueBytes > 4) end = std::max(end, uint64_t(U32(e.field)) + valueBytes);
            switch (e.tag) {
                case 273:
                case 324:
                    offsets = &e;
                    break;  // strip or tile offsets
                case 279:
                case 325:
                    sizes = &e;
                    break;  // their byte counts
                case 513:
                    thumbnail = &e;
                    break;  // old-style JPEG thumbnail
                case 514:
                    thumbnailSize = &e;
                    break;
                case 330:
                case 34665:
                case 34853:
                case 40965:  // sub, Exif, GPS, interop IFDs
                    for (uint64_t i = 0; i < std::min<uint64_t>(e.count, kMaxDirectories); ++i) {
                        uint64_t sub = 0;
                        if (Element(e, i, &sub)) pending.push_back(sub);
                    }
                    break;
                default:
                    break;
            }
        }
        if (offsets != nullptr && sizes != nullptr) {
            const uint64_t pieces = std::min<uint64_t>(offsets->count, sizes->count);
            if (pieces > piecesLeft_) return false;
            piecesLeft_ -= pieces;
            for (uint64_t i = 0; i < pieces; ++i) {
                uint64_t at = 0;
                uint64_t size = 0;
                if (!Element(*offsets, i, &at) || !Element(*sizes, i, &size)) return false;
                end = std::max(end, at + size);
            }
        }
        if (thumbnail != nullptr && thumbnailSize != nullptr) {
            uint64_t at = 0;
            uint64_t size = 0;
            if (Element(*thumbnail, 0, &at) && Element(*thumbnailSize, 0, &size)) {
                end = std::max(end, at + size);
            }
        }
        if (!bytes_.Read(nextField, 4, raw)) return false;
        if (const uint64_t next = U32(raw); next != 0) pending.push_back(next);
        return true;
    }

    FileBytes bytes_;
    bool bigEndian_;
    uint64_t piecesLeft_ = kMaxPieces;  // over all directories, so garbage cannot read for long
};

}  // namespace

uint64_t SizeTiff(const uint8_t* block, int32_t length) {
    if (!block || length < 8) return OneSectorBytes();
    // The structural end ends the estimate once the read-ahead reaches it before a boundary;
    // otherwise the boundary decides, so a lying directory cannot skip over other files.
    const std::optional<uint64_t> end = TiffWalk(block, length).End();
    if (end && *end <= uint64_t(length)) return *end;
    return ReadAhead(block, length, kTiffLimit, BoundaryKind::kStandard,
                     [end](const ReadAheadChunk& chunk) -> std::optional<uint64_t> {
                         if (!end || *end > chunk.End()) return std::nullopt;
                         return end;  // the loop cuts an end past the boundary to it
                     })
        .size;
}

}  // namespace keldrin
