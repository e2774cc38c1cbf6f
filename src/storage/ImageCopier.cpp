#include "storage/ImageCopier.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Errors.h"

namespace keldrin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunkBytes = 65536;
constexpr uint64_t kLargestSkip = 16u << 20;
constexpr auto kEstimateInterval = std::chrono::milliseconds(5000);
constexpr auto kMapInterval = std::chrono::seconds(5);

std::string SizeWords(uint64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

// One chunk read by the forward pass's reader thread, waiting to be written.
struct Chunk {
    uint64_t pos = 0;
    uint64_t length = 0;
    uint32_t got = 0;  // whole sectors that arrived
    int32_t err = 0;
    std::vector<uint8_t> data;
};

// Hands chunks from the reader thread to the copying thread: a fixed pool, so reading runs at
// most kDepth chunks ahead of writing and allocates nothing while it runs.
class ChunkQueue {
public:
    static constexpr size_t kDepth = 16;

    explicit ChunkQueue(size_t bytes) {
        for (size_t i = 0; i < kDepth; ++i) {
            free_.push_back(std::make_unique<Chunk>());
            free_.back()->data.resize(bytes);
        }
    }
    // Reader: an empty chunk to fill; null once the copying thread has stopped.
    std::unique_ptr<Chunk> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stopped_ || !free_.empty(); });
        if (stopped_) return nullptr;
        auto chunk = std::move(free_.back());
        free_.pop_back();
        return chunk;
    }
    void Push(std::unique_ptr<Chunk> chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        full_.push_back(std::move(chunk));
        cv_.notify_all();
    }
    // Reader: nothing more will come (faulted: the reader met an exception).
    void Finish(bool faulted = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        faulted_ = faulted;
        cv_.notify_all();
    }
    // Copier: the next chunk in reading order; null when the reader has finished and all came.
    std::unique_ptr<Chunk> Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return finished_ || !full_.empty(); });
        if (full_.empty()) return nullptr;
        auto chunk = std::move(full_.front());
        full_.pop_front();
        return chunk;
    }
    void Recycle(std::unique_ptr<Chunk> chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(chunk));
        cv_.notify_all();
    }
    // Copier: stop the reader (chunks read ahead are dropped, their areas stay non-tried).
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
    }
    bool Faulted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return faulted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Chunk>> free_;
    std::deque<std::unique_ptr<Chunk>> full_;
    bool stopped_ = false;
    bool finished_ = false;
    bool faulted_ = false;
};

// One run of the copy: the passes over the map, progress and the periodic map saves.
class CopyRun {
public:
    explicit CopyRun(ImageCopier& copier)
        : c_(copier),
          src_(*copier.source),
          out_(*copier.destination),
          bps_(copier.bytesPerSector),
          total_(copier.map.size()),
          chunkSectors_(std::max<uint32_t>(1, kChunkBytes / copier.bytesPerSector)),
          buffer_(size_t(chunkSectors_) * bps_),
          start_(Clock::now()),
          lastEstimate_(start_),
          lastMapSave_(start_),
          settledAtStart_(copier.map.BytesSettled()) {}

    int32_t Run() {
        // A map from the first moment: a copy stopped before its first save still resumes.
        if (int32_t err = SaveMap()) return err;
        if (int32_t err = ForwardPass()) return err;
        if (int32_t err = BackwardPass()) return err;
        // Sized before pass 2 so every sector read there lands inside the file.
        if (int32_t err = Write(out_.SetSize(total_), "cannot size the image")) return err;
        if (int32_t err = SectorPass()) return err;
        if (int32_t err = Write(out_.SetSize(total_), "cannot size the image")) return err;
        c_.map.currentStatus = '+';
        c_.map.currentPos = total_;
        if (int32_t err = SaveMap()) return err;
        return Report(true);
    }

    // Keeps what was done: flush, then the map that describes it.
    int32_t Stop(int32_t result) {
        if (int32_t err = SaveMap(); err && result == kErrorSuccess) return err;
        return result;
    }

private:
    uint64_t Sector(uint64_t byte) const { return byte / bps_; }

    // Pass 1: forward through every non-tried area in 64 KiB chunks, skipping after failures.
    // A reader thread reads ahead while this thread writes, saves the map and reports, so the
    // flush before each map save does not stall the source.
    int32_t ForwardPass() {
        c_.map.currentPass = 1;
        c_.map.currentStatus = '?';
        std::vector<MapArea> todo;
        for (const MapArea& a : c_.map.areas()) {
            if (a.state == MapState::kNonTried) todo.push_back(a);
        }
        if (todo.empty()) return kErrorSuccess;
        ChunkQueue queue(size_t(chunkSectors_) * bps_);
        std::thread reader([this, &todo, &queue] { ReadForward(todo, queue); });
        // The reader is stopped and joined on every way out, a fault of this thread included.
        struct Joiner {
            ChunkQueue& queue;
            std::thread& reader;
            ~Joiner() {
                queue.Stop();
                if (reader.joinable()) reader.join();
            }
        } joiner{queue, reader};
        int32_t result = kErrorSuccess;
        while (auto chunk = queue.Pop()) {
            result = ApplyChunk(*chunk, nullptr);
            queue.Recycle(std::move(chunk));
            if (result == kErrorSuccess) result = Report(false);
            if (result != kErrorSuccess) break;
        }
        queue.Stop();
        reader.join();
        if (result == kErrorSuccess && queue.Faulted()) {
            c_.detail = "reading the source failed unexpectedly";
            result = kErrorGenFailure;
        }
        return result;
    }

    // The reader thread: every non-tried area forward in chunks; after a failed chunk the next
    // read skips ahead, 64 KiB doubling to 16 MiB while failures follow each other, back to
    // 64 KiB after a good read. What it skips stays non-tried for the backward sweep.
    void ReadForward(const std::vector<MapArea>& todo, ChunkQueue& queue) {
        try {
            uint64_t skip = kChunkBytes;
            for (const MapArea& area : todo) {
                for (uint64_t pos = area.pos; pos < area.end();) {
                    std::unique_ptr<Chunk> chunk = queue.Take();
                    if (!chunk) return;
                    chunk->pos = pos;
                    chunk->length =
                        std::min<uint64_t>(uint64_t(chunkSectors_) * bps_, area.end() - pos);
                    chunk->got = 0;
                    chunk->err = src_.ReadChunk(Sector(pos), uint32_t(chunk->length / bps_),
                                                chunk->data.data(), &chunk->got);
                    const int32_t err = chunk->err;
                    const uint64_t length = chunk->length;
                    queue.Push(std::move(chunk));
                    if (err == kErrorNotReady) {
                        queue.Finish();
                        return;
                    }
                    if (err != kErrorSuccess) {
                        pos = std::min(area.end(), pos + length + skip);
                        skip = std::min(kLargestSkip, skip * 2);
                    } else {
                        pos += length;
                        skip = kChunkBytes;
                    }
                }
            }
            queue.Finish();
        } catch (...) {
            queue.Finish(true);
        }
    }

    // What pass 1 skipped: backwards, chunk by chunk, no more skipping.
    int32_t BackwardPass() {
        c_.map.currentPass = 2;
        for (;;) {
            const MapArea* last = nullptr;
            for (const MapArea& a : c_.map.areas()) {
                if (a.state == MapState::kNonTried) last = &a;
            }
            if (!last) return kErrorSuccess;
            const uint64_t areaPos = last->pos;
            uint64_t end = last->end();
            // Chunks end on the grid of the area's start, so the first read may be short.
            uint64_t length = (end - areaPos) % (uint64_t(chunkSectors_) * bps_);
            if (length == 0)
                length = std::min<uint64_t>(uint64_t(chunkSectors_) * bps_, end - areaPos);
            bool failed = false;
            if (int32_t err = CopyChunk(end - length, length, &failed)) return err;
            if (int32_t err = Report(false)) return err;
        }
    }

    // Reads one chunk on this thread and writes what arrived.
    int32_t CopyChunk(uint64_t pos, uint64_t length, bool* failed) {
        Chunk chunk;
        chunk.pos = pos;
        chunk.length = length;
        chunk.err =
            src_.ReadChunk(Sector(pos), uint32_t(length / bps_), buffer_.data(), &chunk.got);
        return ApplyChunk(chunk, buffer_.data(), failed);
    }

    // Writes what arrived of a chunk; the rest of a failed chunk becomes non-trimmed. data: the
    // chunk's bytes when they are not in chunk.data.
    int32_t ApplyChunk(const Chunk& chunk, const uint8_t* data, bool* failed = nullptr) {
        const uint64_t pos = chunk.pos, length = chunk.length;
        c_.map.currentPos = pos;
        const uint32_t got = std::min<uint32_t>(chunk.got, uint32_t(length / bps_));
        if (got > 0) {
            if (int32_t werr =
                    Write(out_.WriteAt(pos, data ? data : chunk.data.data(), size_t(got) * bps_),
                          "cannot write the image")) {
                return werr;
            }
            c_.map.Mark(pos, uint64_t(got) * bps_, MapState::kFinished);
        }
        if (chunk.err == kErrorSuccess) return kErrorSuccess;
        if (chunk.err == kErrorNotReady) return Gone();
        if (failed) *failed = true;
        c_.map.Mark(pos + uint64_t(got) * bps_, length - uint64_t(got) * bps_,
                    MapState::kNonTrimmed);
        return kErrorSuccess;
    }

    // Pass 2: failed chunks one sector at a time, first from both edges inward (trimming), then
    // every sector between the two bad edges (scraping).
    int32_t SectorPass() {
        c_.map.currentPass = 3;
        c_.map.currentStatus = '*';
        while (const MapArea* a = Find(MapState::kNonTrimmed)) {
            const uint64_t first = a->pos, end = a->end();
            uint64_t lo = first, hi = end;
            // Leading edge forward until a sector fails.
            while (lo < hi) {
                bool ok = false;
                if (int32_t err = CopySector(lo, &ok)) return err;
                lo += bps_;
                if (!ok) break;
            }
            // Trailing edge backward until a sector fails.
            while (hi > lo) {
                bool ok = false;
                if (int32_t err = CopySector(hi - bps_, &ok)) return err;
                hi -= bps_;
                if (!ok) break;
            }
            c_.map.Mark(lo, hi - lo, MapState::kNonScraped);
        }
        c_.map.currentStatus = '/';
        while (const MapArea* a = Find(MapState::kNonScraped)) {
            const uint64_t end = a->end();
            for (uint64_t pos = a->pos; pos < end; pos += bps_) {
                bool ok = false;
                if (int32_t err = CopySector(pos, &ok)) return err;
            }
        }
        return kErrorSuccess;
    }

    int32_t CopySector(uint64_t pos, bool* ok) {
        c_.map.currentPos = pos;
        int32_t err = src_.ReadOneSector(Sector(pos), buffer_.data());
        if (err == kErrorNotReady) return Gone();
        if (err == kErrorSuccess) {
            if (int32_t werr =
                    Write(out_.WriteAt(pos, buffer_.data(), bps_), "cannot write the image")) {
                return werr;
            }
            c_.map.Mark(pos, bps_, MapState::kFinished);
            *ok = true;
        } else {
            // The image already holds zeros here: it was sized before this pass.
            c_.map.Mark(pos, bps_, MapState::kBadSector);
        }
        if (++sectorsSinceReport_ >= chunkSectors_) {
            sectorsSinceReport_ = 0;
            return Report(false);
        }
        return kErrorSuccess;
    }

    int32_t Gone() {
        c_.detail = "the source disappeared; run the copy again to continue it";
        return kErrorNotReady;
    }

    int32_t Write(int32_t err, const char* what) {
        if (err != kErrorSuccess) c_.detail = std::string(what) + ": " + ErrorMessage(err);
        return err;
    }

    const MapArea* Find(MapState state) const {
        for (const MapArea& a : c_.map.areas()) {
            if (a.state == state) return &a;
        }
        return nullptr;
    }

    int32_t SaveMap() {
        lastMapSave_ = Clock::now();
        // The map may only claim what has reached the destination.
        if (int32_t err = Write(out_.Flush(), "cannot flush the image")) return err;
        int32_t err = SaveImageMap(c_.map, c_.mapPath);
        if (err != kErrorSuccess) {
            c_.detail = "cannot write the map " + c_.mapPath.string() + ": " + ErrorMessage(err);
        }
        return err;
    }

    int32_t Report(bool final) {
        const auto now = Clock::now();
        if (!final && now - lastMapSave_ >= kMapInterval) {
            if (int32_t err = SaveMap()) return err;
        }
        const uint64_t settled = c_.map.BytesSettled();
        if (now - lastEstimate_ >= kEstimateInterval) {
            const uint64_t elapsed =
                uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - start_).count());
            uint64_t rate = elapsed ? (settled - settledAtStart_) / elapsed : 0;
            if (rate == 0) rate = 1;
            secondsLeft_ = int32_t(std::min<uint64_t>((total_ - settled) / rate, INT32_MAX));
            lastEstimate_ = now;
        }
        c_.unreadableSectors = c_.map.BytesIn(MapState::kBadSector) / bps_;
        if (!c_.progress) return kErrorSuccess;
        const int32_t percent = total_ ? int32_t(settled * 100 / total_) : 100;
        int32_t answer = c_.progress(c_.context, percent, settled / bps_, total_ / bps_,
                                     final ? 0 : secondsLeft_, c_.unreadableSectors);
        if (answer != 0 && !final) c_.detail = answer == kCancelCode ? "cancelled" : "stopped";
        return final ? kErrorSuccess : answer;
    }

    ImageCopier& c_;
    ImageSectorSource& src_;
    ImageWriter& out_;
    const uint32_t bps_;
    const uint64_t total_;
    const uint32_t chunkSectors_;
    std::vector<uint8_t> buffer_;
    const Clock::time_point start_;
    Clock::time_point lastEstimate_;
    Clock::time_point lastMapSave_;
    const uint64_t settledAtStart_;
    int32_t secondsLeft_ = -1;
    uint32_t sectorsSinceReport_ = 0;
};

uint64_t LastEndOf(const ImageMap& map, MapState state) {
    uint64_t end = 0;
    for (const MapArea& a : map.areas()) {
        if (a.state == state) end = a.end();
    }
    return end;
}

}  // namespace

std::filesystem::path ImageMapPath(const std::filesystem::path& image) {
    std::filesystem::path map = image;
    map += ".map";
    return map;
}

namespace {

// Whether an image at destination may be continued for this source: 0 with *map the map to go
// on from (*resume) or a fresh one; otherwise the reason the image may not be used as it is.
// Nothing is opened for writing.
int32_t DecideResume(const std::filesystem::path& destination, ImageSectorSource& source,
                     ImageMap* map, bool* resume, std::string* detail) {
    *resume = false;
    const uint32_t bps = source.BytesPerSector();
    const uint64_t total = source.SectorCount() * bps;
    if (total == 0) {
        *detail = "the source has no sectors";
        return kErrorInvalidParameter;
    }
    const std::string identity = source.Identity();
    const std::filesystem::path mapPath = ImageMapPath(destination);
    struct stat st {};
    const bool imageExists = lstat(destination.c_str(), &st) == 0;
    if (imageExists && !S_ISREG(st.st_mode)) {
        *detail = destination.string() + " is not a regular file";
        return kErrorAccessDenied;
    }
    *map = ImageMap(total);
    map->sourceIdentity = identity;
    ImageMap old;
    std::string why;
    int32_t err = LoadImageMap(mapPath, &old, &why);
    if (err == kErrorFileNotFound) {
        if (imageExists && st.st_size > 0) {
            *detail = destination.string() + " already exists and has no map to continue it";
            return kErrorFileExists;
        }
        return kErrorSuccess;
    }
    if (err != kErrorSuccess) {
        *detail = "the map " + mapPath.string() + " cannot be used" +
                  (why.empty() ? ": " + ErrorMessage(err) : ": " + why);
        return err;
    }
    if (!imageExists) {
        *detail = "the map " + mapPath.string() + " has no image beside it";
        return kErrorFileNotFound;
    }
    if (old.size() != total) {
        *detail = "the map " + mapPath.string() + " describes " + SizeWords(old.size()) +
                  ", the source has " + SizeWords(total);
        return kErrorInvalidParameter;
    }
    if (!old.sourceIdentity.empty() && old.sourceIdentity != identity) {
        *detail = "the map " + mapPath.string() + " belongs to another source (" +
                  old.sourceIdentity + ")";
        return kErrorInvalidParameter;
    }
    if (uint64_t(st.st_size) < LastEndOf(old, MapState::kFinished)) {
        *detail = "the image is shorter than its map says was copied";
        return kErrorInvalidParameter;
    }
    old.sourceIdentity = identity;  // the other tool drops foreign comments
    old.AlignToSectors(bps);
    *map = std::move(old);
    *resume = true;
    return kErrorSuccess;
}

}  // namespace

ImageResume ProbeImageResume(const std::filesystem::path& destination, ImageSectorSource& source,
                             std::string* why) {
    ImageMap map;
    bool resume = false;
    std::string detail;
    int32_t err = DecideResume(destination, source, &map, &resume, &detail);
    if (why) *why = detail;
    if (err == kErrorAccessDenied) return ImageResume::kUnusable;
    if (err != kErrorSuccess) return ImageResume::kReplace;
    return resume ? ImageResume::kContinue : ImageResume::kNew;
}

int32_t AttachImageDestination(ImageCopier& copier, const std::filesystem::path& destination,
                               std::unique_ptr<ImageWriter> writer) {
    copier.detail.clear();
    copier.resumed = false;
    copier.unreadableSectors = 0;
    if (!copier.source) return kErrorInvalidHandle;
    copier.bytesPerSector = copier.source->BytesPerSector();
    const uint64_t total = copier.source->SectorCount() * copier.bytesPerSector;
    copier.imagePath = destination;
    copier.mapPath = ImageMapPath(destination);

    ImageMap map;
    bool truncate = copier.restart;
    if (copier.restart) {
        struct stat st {};
        if (lstat(destination.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            copier.detail = destination.string() + " is not a regular file";
            return kErrorAccessDenied;
        }
        if (total == 0) {
            copier.detail = "the source has no sectors";
            return kErrorInvalidParameter;
        }
        if (unlink(copier.mapPath.c_str()) != 0 && errno != ENOENT) {
            copier.detail = "cannot remove the old map " + copier.mapPath.string();
            return LastError(IoDirection::kWrite);
        }
        map = ImageMap(total);
        map.sourceIdentity = copier.source->Identity();
    } else if (int32_t err = DecideResume(destination, *copier.source, &map, &copier.resumed,
                                          &copier.detail)) {
        return err;
    }
    if (!writer) {
        if (int32_t err = OpenImageFileWriter(destination, truncate, &writer)) {
            copier.detail = "cannot open " + destination.string() + ": " + ErrorMessage(err);
            return err;
        }
    } else if (truncate) {
        if (int32_t err = writer->SetSize(0)) return err;
    }
    const uint64_t have = std::min(writer->Size(), total);
    copier.bytesMissing = total - have;
    copier.map = std::move(map);
    copier.destination = std::move(writer);
    return kErrorSuccess;
}

int32_t OpenForImage(ImageCopier& copier, const std::filesystem::path& destination,
                     uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                     bool wholeDisk, void* context) {
    copier.startSector = startSector;
    copier.sectorCount = sectorCount;
    copier.wholeDisk = wholeDisk;
    copier.context = context;
    copier.bytesPerSector = 512;
    copier.destination.reset();
    copier.source.reset();
    if (!wholeDisk && sectorCount == 0) {
        copier.detail = "the area to copy is empty";
        return kErrorInvalidParameter;
    }
    if (int32_t err =
            OpenDiskImageSource(diskNumber, startSector, sectorCount, wholeDisk, &copier.source)) {
        copier.detail = err == kErrorInvalidParameter
                            ? "the area lies outside the disk or is empty"
                            : "cannot open the source: " + ErrorMessage(err);
        return err;
    }
    copier.bytesPerSector = copier.source->BytesPerSector();
    if (wholeDisk) copier.sectorCount = copier.source->SectorCount();
    return AttachImageDestination(copier, destination);
}

int32_t RunImageCopy(ImageCopier& copier) {
    if (!copier.source || !copier.destination) return kErrorInvalidHandle;
    int32_t result;
    {
        CopyRun run(copier);
        result = run.Run();
        if (result != kErrorSuccess) result = run.Stop(result);
    }
    // Success only once the destination has accepted the close: USB sticks and network file
    // systems may report a failed write-back only here.
    int32_t closed = copier.destination->Close();
    if (result == kErrorSuccess && closed != kErrorSuccess) {
        copier.detail = "closing the image failed: " + ErrorMessage(closed);
        result = closed;
    }
    copier.destination.reset();
    copier.source.reset();
    return result;
}

int32_t CopyToImage(ImageCopier& copier, uint32_t diskNumber, uint64_t startSector,
                    uint64_t sectorCount, bool wholeDisk, const std::filesystem::path& destination,
                    void* context) {
    if (int32_t err = OpenForImage(copier, destination, diskNumber, startSector, sectorCount,
                                   wholeDisk, context)) {
        copier.destination.reset();
        copier.source.reset();
        return err;
    }
    return RunImageCopy(copier);
}

}  // namespace keldrin
