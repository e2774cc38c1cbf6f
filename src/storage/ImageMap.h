// The map of a disk image being made: which byte ranges of the source area were copied, which
// were tried and failed, which are still to do. Kept beside the image as "FILE.img.map" in GNU
// ddrescue's mapfile format, so that tool can continue a copy this program began (and the other
// way round). Positions and sizes are bytes from the start of the source area.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace keldrin {

// The block states of the mapfile format, by their characters.
enum class MapState : char {
    kNonTried = '?',    // not read yet (or skipped over in the forward pass)
    kNonTrimmed = '*',  // a chunk read failed; its sectors are still to be tried one by one
    kNonScraped = '/',  // edges trimmed, the middle still to be tried sector by sector
    kBadSector = '-',   // read one sector at a time and failed: zeros in the image
    kFinished = '+',    // copied
};

struct MapArea {
    uint64_t pos = 0;
    uint64_t size = 0;
    MapState state = MapState::kNonTried;
    uint64_t end() const { return pos + size; }
};

// The areas cover [0, size) without gaps or overlaps, neighbours of one state merged. Not
// thread-safe.
class ImageMap {
public:
    ImageMap() = default;
    explicit ImageMap(uint64_t size);  // all of it non-tried

    uint64_t size() const { return size_; }
    const std::vector<MapArea>& areas() const { return areas_; }

    // Sets [pos, pos + size) to state (clipped to the map).
    void Mark(uint64_t pos, uint64_t size, MapState state);
    uint64_t BytesIn(MapState state) const;
    // Bytes finished or bad: nothing more will be read there.
    uint64_t BytesSettled() const {
        return BytesIn(MapState::kFinished) + BytesIn(MapState::kBadSector);
    }
    bool Done() const { return BytesSettled() == size_; }
    // Widens every area that still needs reading to whole sectors (a map written with another
    // sector size may cut a sector); a sector partly finished is read again.
    void AlignToSectors(uint32_t bytesPerSector);

    // The "current position" line of the format, kept for the other tool's benefit.
    uint64_t currentPos = 0;
    char currentStatus = '?';  // '?' copying, '*' trimming, '/' scraping, '+' finished
    int currentPass = 1;
    // Identity of the source the map describes (the "# keldrin-source:" comment); may be empty
    // when the other tool rewrote the map.
    std::string sourceIdentity;

    // The mapfile text.
    std::string Format() const;
    // Parses a mapfile; false (with *error) when it is malformed or its areas do not cover
    // [0, end) contiguously.
    static bool Parse(const std::string& text, ImageMap* map, std::string* error);

private:
    void Merge();

    uint64_t size_ = 0;
    std::vector<MapArea> areas_;
};

// Writes the map through "<path>.tmp", fsync and rename, so a crash leaves the old or the new map
// whole. Returns 0 or an error code.
int32_t SaveImageMap(const ImageMap& map, const std::filesystem::path& path);
// Reads and parses a map file: 0, kErrorFileNotFound when there is none, or kErrorInvalidParameter
// with *error when it cannot be used.
int32_t LoadImageMap(const std::filesystem::path& path, ImageMap* map, std::string* error);

}  // namespace keldrin
