// The deep scan itself: the fast phase, the sweep of the free space (or the whole region) with
// the classification of every sector, checkpoints and the record of how far it got.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "deep/CProfessionalRecovery.h"
#include "deep/DeepState.h"
#include "engine/ScanLogCatalogue.h"
#include "engine/ScanStore.h"
#include "platform/Errors.h"
#include "signature/FileTypeSignature.h"
#include "signature/SizeRulesStructure.h"

namespace keldrin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChunkBytes = 1024 * 1024;  // one read of the sweep
constexpr uint32_t kPieceBytes = 65536;        // a failed read is retried per 64 KiB piece
constexpr int kFailuresBeforeSkip = 8;         // a bad sector can cost seconds on USB
constexpr auto kNoEstimateFor = std::chrono::seconds(3);

// Every byte equal (zero-filled or erased space): nothing can start in such a sector.
bool UniformSector(const uint8_t* p, uint32_t bytes) {
    return std::memcmp(p, p + 1, bytes - 1) == 0;
}

// Reads the sweep's chunks ahead on a thread of its own, into a few buffers, so the device is
// kept busy while the sweep classifies: the sweep asks for a position and gets the chunk holding
// it. A position outside what was read ahead (a found file jumped over, the next free run)
// restarts the reading there; chunks passed over are dropped unread where possible. The size
// rules' read-ahead takes its sectors from the same chunks (CopySectors), so a carved file is
// read from the medium once, not once by its size rule and again by the sweep.
class SweepReader final : public ChunkSource {
public:
    struct View {
        const uint8_t* bytes = nullptr;
        uint64_t sectors = 0;  // sectors that arrived from the asked position on
        uint64_t spanEnd = 0;  // end of the read that held the position
        int32_t result = 0;    // that read's result
    };

    SweepReader(SectorDevice& device, uint32_t sectorBytes, uint64_t chunkSectors)
        : device_(device), sectorBytes_(sectorBytes), chunkSectors_(chunkSectors) {}
    ~SweepReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool Start() {
        for (int i = 0; i < kBuffers; ++i) {
            std::unique_ptr<uint8_t[]> buffer(new (std::nothrow)
                                                  uint8_t[size_t(chunkSectors_) * sectorBytes_]);
            if (!buffer) return false;
            free_.push_back(buffer.get());
            owned_.push_back(std::move(buffer));
        }
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    // The chunk holding absolute, reading [absolute, end) ahead from there on. Valid until the
    // next call.
    View Get(uint64_t absolute, uint64_t end) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (current_.buffer && absolute >= current_.start &&
            absolute < current_.start + current_.n && end == end_) {
            return ViewOf(current_, absolute);
        }
        Release(current_);
        for (;;) {
            while (!ready_.empty() && ready_.front().start + ready_.front().n <= absolute) {
                Release(ready_.front());
                ready_.pop_front();
            }
            const bool covered = !ready_.empty() && ready_.front().start <= absolute;
            if (end != end_ || (!covered && !Coming(absolute))) {
                end_ = end;
                Restart(absolute);
            }
            if (covered) break;
            took_.wait(lock);
        }
        current_ = ready_.front();
        ready_.pop_front();
        wake_.notify_all();
        return ViewOf(current_, absolute);
    }

    // Sectors [first, first + count) for a size rule's read-ahead, from the chunks read ahead,
    // the reading going on from there as the sweep's own would; the sweep then finds the file's
    // tail already held. The chunk the sweep is classifying stays put. False (the caller reads
    // the device) past the sweep's end or where a chunk's read failed, so a read fault is met
    // exactly as a direct read meets it.
    bool CopySectors(uint64_t first, uint32_t count, uint8_t* out) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t end = first + count;
        if (count == 0 || end < first || end > end_) return false;
        uint64_t at = first;
        while (at < end) {
            const Chunk* held = nullptr;
            if (current_.buffer && at >= current_.start && at < current_.start + current_.n) {
                held = &current_;
            } else {
                // The read-ahead goes forward only: chunks wholly behind it free their buffers.
                while (!ready_.empty() && ready_.front().start + ready_.front().n <= at) {
                    Release(ready_.front());
                    ready_.pop_front();
                }
                if (!ready_.empty() && ready_.front().start <= at) held = &ready_.front();
            }
            if (held != nullptr) {
                if (held->got < held->n) return false;
                const uint64_t take = std::min(end, held->start + held->n) - at;
                std::memcpy(out + (at - first) * sectorBytes_,
                            held->buffer + (at - held->start) * sectorBytes_,
                            size_t(take) * sectorBytes_);
                at += take;
                continue;
            }
            if (!Coming(at)) Restart(at);
            took_.wait(lock);
        }
        return true;
    }

private:
    static constexpr int kBuffers = 3;
    struct Chunk {
        uint8_t* buffer = nullptr;
        uint64_t start = 0, n = 0;
        uint32_t got = 0;
        int32_t result = 0;
    };

    View ViewOf(const Chunk& chunk, uint64_t absolute) const {
        View view;
        const uint64_t skip = absolute - chunk.start;
        view.spanEnd = chunk.start + chunk.n;
        view.result = chunk.got < chunk.n ? chunk.result : 0;
        if (skip < chunk.got) {
            view.bytes = chunk.buffer + skip * sectorBytes_;
            view.sectors = chunk.got - skip;
        }
        return view;
    }
    // Nothing held covers the position, but a read in flight or still to come will.
    bool Coming(uint64_t absolute) const {
        return ready_.empty() && absolute >= delivered_ && absolute < next_;
    }
    // Drops what was read ahead and reads on from the position; the current chunk stays.
    void Restart(uint64_t absolute) {
        ++generation_;
        for (Chunk& chunk : ready_) Release(chunk);
        ready_.clear();
        next_ = delivered_ = absolute;
        wake_.notify_all();
    }
    void Release(Chunk& chunk) {
        if (chunk.buffer) free_.push_back(chunk.buffer);
        chunk = Chunk{};
        wake_.notify_all();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t sinceDrop = 0;
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (next_ < end_ && !free_.empty()); });
            if (stop_) return;
            Chunk chunk;
            chunk.buffer = free_.back();
            free_.pop_back();
            chunk.start = next_;
            chunk.n = std::min(chunkSectors_, end_ - next_);
            next_ += chunk.n;
            const uint64_t generation = generation_;
            lock.unlock();
            chunk.result = ReadSectors(device_, chunk.buffer, chunk.start, int32_t(chunk.n),
                                       sectorBytes_, &chunk.got);
            // Pages well behind the sweep will not be read again: the cache keeps other work.
            sinceDrop += chunk.n;
            if (sinceDrop * sectorBytes_ >= kDropEvery && chunk.start * sectorBytes_ > kDropEvery) {
                (void)posix_fadvise(device_.handle, 0,
                                    off_t(chunk.start * sectorBytes_ - kDropEvery),
                                    POSIX_FADV_DONTNEED);
                sinceDrop = 0;
            }
            lock.lock();
            if (generation != generation_) {
                free_.push_back(chunk.buffer);
            } else {
                ready_.push_back(chunk);
                delivered_ = chunk.start + chunk.n;
                took_.notify_all();
            }
        }
    }

    static constexpr uint64_t kDropEvery = 64ull * 1024 * 1024;
    SectorDevice& device_;
    const uint32_t sectorBytes_;
    const uint64_t chunkSectors_;
    std::vector<std::unique_ptr<uint8_t[]>> owned_;
    std::mutex mutex_;
    std::condition_variable wake_, took_;
    std::vector<uint8_t*> free_;
    std::deque<Chunk> ready_;
    Chunk current_;
    // Chunks are read in order: [delivered_, next_) is in flight or still to be read.
    uint64_t next_ = 0, end_ = 0, delivered_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
    std::thread thread_;
};
}  // namespace

struct CProfessionalRecovery::SweepState {
    bool useMap = false;
    uint64_t regionSectors = 0;  // the region, cut to the device
    uint64_t total = 0;
    uint64_t regionPos = 0;  // device sectors relative to the region start
    uint64_t regionLen = 0;
    uint64_t offset = 0;
    uint64_t scanned = 0;
    uint64_t filesBase = 0;
    uint64_t countAtStart = 0;
    uint64_t sessionScanned = 0;
    uint64_t unreadable = 0;
    int32_t secondsLeft = -1;
    Clock::time_point sweepStart, lastCheckpoint;
    std::vector<uint8_t> record;
    uint64_t degradedUntil = 0;  // absolute sector: read one sector at a time below it
    uint64_t pieceEnd = 0;       // absolute end of the 64 KiB piece being retried
    int failures = 0;
    std::filesystem::path folder;
    Fingerprint fingerprint;
    uint32_t fatBytes = 512;
    uint32_t ntfsBytes = 512;
};

std::filesystem::path CProfessionalRecovery::CurrentFolder() const {
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    return catalogue ? catalogue->CurrentLogFolder() : std::filesystem::path();
}

int32_t CProfessionalRecovery::Scan(const char*) {
    report_ = {};
    report_.fileSystem = "none";
    kindMaps_.clear();
    if (openError_ != kErrorSuccess) return openError_;
    int32_t error = kErrorSuccess;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue(&error);
    if (catalogue == nullptr) return error;

    // 1. An earlier scan continues only when its folder, its stores and its state are all there;
    // a part missing makes it no earlier scan at all (never a "complete" one with nothing in it).
    bool resuming = earlierFound_;
    DeepStateFile state;
    std::string fastName, signatureName, fatName, ntfsName;
    if (resuming) {
        resuming = catalogue->UseLogFolder(earlierFolder_) == kErrorSuccess &&
                   ReadDeepState(earlierFolder_, &state) == kErrorSuccess &&
                   FindLogFile(kFileTypeLogPrefix, &signatureName, earlierFolder_) == 0 &&
                   FindLogFile(kProFatLogPrefix, &fatName, earlierFolder_) == 0 &&
                   FindLogFile(kProNtfsLogPrefix, &ntfsName, earlierFolder_) == 0 &&
                   FindLogFile(kFastLogPrefix, &fastName, earlierFolder_) == 0 &&
                   !signatureName.empty() && !fatName.empty() && !ntfsName.empty() &&
                   (!fast_ || !fastName.empty()) && state.whole == whole_;
        if (!resuming) catalogue->DeleteLogFolder(earlierFolder_);
    }
    // Not continued (declined, changed, or made with the other whole-region setting): the
    // earlier scan of the region goes, so its record cannot point at the old folder.
    if (!resuming && !earlierFolder_.empty()) catalogue->DeleteLogFolder(earlierFolder_);
    if (!resuming) catalogue->BeginNewLogFolder();
    SweepState s;
    s.folder = catalogue->CurrentLogFolder();
    report_.logFolder = s.folder;
    report_.resumed = resuming;
    earlierFound_ = false;

    // 2. The fast phase. Only a cancel ends the deep scan here: any other failure (one bad MFT
    // sector is enough) keeps the partial fast log and the sweep still runs.
    if (fast_) {
        fast_->SetProgressCallback(progress_, nullptr, context_, 9);
        const int32_t fastResult = fast_->Scan(resuming ? fastName.c_str() : nullptr);
        fast_->SetProgressCallback(progress_, copyProgress_, context_, 9);
        if (fastResult == kCancelCode) {
            if (!resuming) {
                catalogue->DeleteLogFolder(s.folder);
                catalogue->StepCounterBack();
            }
            return kCancelCode;
        }
        report_.fastPhaseError = fastResult;
    }

    // 3. The deep scanners' logs.
    int32_t rc = OpenDeepLogs(resuming, &state);
    if (rc != kErrorSuccess) {
        if (!resuming) {
            catalogue->DeleteLogFolder(s.folder);
            catalogue->StepCounterBack();
        }
        return rc;
    }

    // 4-6. The regions to read and where to start.
    s.regionSectors = startSector_ < device_.sectorCount
                          ? std::min(sectorCount_, device_.sectorCount - startSector_)
                          : 0;
    s.useMap = MapUsable();
    report_.usedAllocationMap = s.useMap;
    // Checked against the region when it was opened; a resumed scan keeps the recorded one and
    // reads nothing for it.
    s.fingerprint = resuming ? state.fingerprint : TakeFingerprint();
    s.fatBytes = std::max<uint32_t>(fat_.BytesPerSector(), 1);
    s.ntfsBytes = std::max<uint32_t>(ntfs_.BytesPerSector(), 1);
    const uint32_t fastBytes = FastSectorBytes();
    const uint64_t ss = uint64_t(sectorSize_);
    // The fast engine counts its own sectors; positions pass through bytes.
    auto nextRegion = [&](uint64_t* position, uint64_t* length) {
        uint64_t fastPosition = *position * ss / fastBytes;
        uint64_t fastLength = 0;
        if (fast_->NextFreeRegion(&fastPosition, &fastLength) != 1) fastLength = 0;
        *position = fastPosition * fastBytes / ss;
        *length = fastLength * fastBytes / ss;
        if (*position >= s.regionSectors) *length = 0;
        *length = std::min(*length, s.regionSectors - std::min(*position, s.regionSectors));
    };
    if (s.useMap) {
        uint64_t position = 0, length = 0;
        for (;;) {
            nextRegion(&position, &length);
            if (length == 0) break;
            s.total += length;
            position += length;
        }
    } else {
        s.total = s.regionSectors;
    }
    if (resuming) {
        const ScanProgress& p = record_.progress;
        // Clamped: a damaged record must not send the sweep past the region.
        s.regionPos = std::min(p.regionPosition, s.regionSectors);
        s.regionLen = std::min(p.regionLength, s.regionSectors - s.regionPos);
        s.offset = std::min(p.regionOffset, s.regionLen);
        s.scanned = std::min(p.sectorsScanned, s.total);
        s.filesBase = p.filesFound;
        s.countAtStart = GetResultCount();
        s.unreadable = state.unreadableSectors;
    } else if (s.useMap) {
        nextRegion(&s.regionPos, &s.regionLen);
    } else {
        s.regionLen = s.regionSectors;
    }
    const bool alreadyComplete = resuming && s.regionLen == 0;

    // 7-8. The sweep, then the deep scanners finish what they hold.
    int32_t result = kErrorSuccess;
    if (!alreadyComplete) {
        fat_.PrepareDeepScan();
        GetSignatureContext().tsRegions.clear();
        result = Sweep(s);
        if (result == kErrorNotEnoughMemory) {
            // No read buffer: nothing read, nothing recorded.
            signature_.SetProgressCallback(progress_, copyProgress_, context_, 90);
            if (!resuming) {
                catalogue->DeleteLogFolder(s.folder);
                catalogue->StepCounterBack();
            }
            return result;
        }
        if (result != kErrorNotReady) {
            const int32_t fatFinish = fat_.FinishDeepScan();
            const int32_t ntfsFinish = ntfs_.RunFolderPass();
            report_.finishError = fatFinish != kErrorSuccess ? fatFinish : ntfsFinish;
        } else {
            report_.deviceError = result;
        }
    }
    // The size rules report to the caller's callback again, never to this engine's relay once
    // the scan is over.
    signature_.SetProgressCallback(progress_, copyProgress_, context_, 90);
    if (result == kErrorSuccess && progress_) {
        progress_(context_, 100, 100, 0, 0, 0, 0, 0);
    }

    // 9-10. Recorded, stores first.
    const int32_t recorded = Checkpoint(s, true);
    report_.sectorsTotal = s.total;
    report_.sectorsScanned = s.scanned;
    report_.unreadableSectors = s.unreadable;
    report_.complete = s.regionLen == 0;
    kindMaps_.clear();
    if (result == kErrorSuccess && recorded != kErrorSuccess) result = recorded;
    return result;
}

int32_t CProfessionalRecovery::OpenDeepLogs(bool resuming, const DeepStateFile* state) {
    const std::filesystem::path folder = CurrentFolder();
    if (resuming) {
        std::string signatureName, fatName, ntfsName;
        FindLogFile(kFileTypeLogPrefix, &signatureName, folder);
        FindLogFile(kProFatLogPrefix, &fatName, folder);
        FindLogFile(kProNtfsLogPrefix, &ntfsName, folder);
        // Each store cut back to its count at the last checkpoint: sectors swept again after it
        // must not list their files twice.
        for (auto [name, keep] :
             {std::pair{fatName, state->fatRecords}, std::pair{ntfsName, state->ntfsRecords}}) {
            ScanStore cut;
            const int32_t rc = cut.OpenStoreToContinue(name, keep);
            if (rc != kErrorSuccess) return rc;
        }
        const int32_t opened = imagePath_.empty()
                                   ? signature_.ReopenDisk(sectorSize_, diskNumber_, signatureName,
                                                           sourceId_, state->signatureRecords)
                                   : signature_.ReopenImage(sectorSize_, signatureName, sourceId_,
                                                            imagePath_, state->signatureRecords);
        if (opened != kErrorSuccess) return opened;
        if (signature_.StoreError() != kErrorSuccess) return signature_.StoreError();
        if (int32_t rc = fat_.OpenDeepLog(fatName.c_str())) return rc;
        if (int32_t rc = ntfs_.OpenDeepStore(ntfsName.c_str())) return rc;
        // Their small state goes with the checkpoint; without it they start empty, which loses
        // only what was pending at the stop.
        (void)fat_.LoadState(folder / kDeepFatStateName);
        (void)ntfs_.LoadState(folder / kDeepNtfsStateName);
    } else {
        const int32_t opened = imagePath_.empty() ? signature_.OpenDisk(diskNumber_, startSector_,
                                                                        sectorCount_, sourceId_)
                                                  : signature_.OpenImage(imagePath_, sourceId_);
        if (opened != kErrorSuccess) return opened;
        if (signature_.StoreError() != kErrorSuccess) return signature_.StoreError();
        if (int32_t rc = fat_.OpenDeepLog(nullptr)) return rc;
        if (int32_t rc = ntfs_.OpenDeepStore(nullptr)) return rc;
    }
    signature_.SetProgressCallback(&RelayProgress, copyProgress_, this, 90);
    if (storeCallback_) SetStoreCallback(storeCallback_, storeContext_);
    return kErrorSuccess;
}

int32_t CProfessionalRecovery::Sweep(SweepState& s) {
    const uint32_t ss = uint32_t(sectorSize_);
    const uint64_t chunkSectors = std::max<uint64_t>(1, kChunkBytes / ss);
    const uint64_t pieceSectors = std::max<uint64_t>(1, kPieceBytes / ss);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[ss]);
    if (!buffer) return kErrorNotEnoughMemory;
    SweepReader reader(device_, ss, chunkSectors);
    if (!reader.Start()) return kErrorNotEnoughMemory;
    // The size rules read ahead through the sweep's chunks while it runs, never after: the
    // reader goes when the sweep returns.
    struct SourceInstalled {
        ChunkSource* previous;
        ~SourceInstalled() { GetSignatureContext().chunkSource = previous; }
    } installed{std::exchange(GetSignatureContext().chunkSource, &reader)};
    (void)posix_fadvise(device_.handle, 0, 0, POSIX_FADV_SEQUENTIAL);
    s.sweepStart = Clock::now();
    lastReport_ = s.sweepStart - std::chrono::seconds(1);
    lastUnits_ = 0;
    lastDone_ = 0;
    s.lastCheckpoint = s.sweepStart;

    const uint32_t fastBytes = FastSectorBytes();
    while (s.regionLen != 0) {
        while (s.offset < s.regionLen) {
            const uint64_t remaining = s.regionLen - s.offset;
            const uint64_t absolute = startSector_ + s.regionPos + s.offset;
            uint64_t advance = 0;
            int32_t answer = kErrorSuccess;
            if (absolute < s.degradedUntil) {
                // After a failed read: sector by sector, so the good ones are still classified.
                uint32_t got = 0;
                const int32_t rc = ReadSectors(device_, buffer.get(), absolute, 1, ss, &got);
                if (rc == kErrorNotReady) return kErrorNotReady;
                if (got == 1) {
                    s.failures = 0;
                    answer = ClassifyBuffer(s, buffer.get(), 1, absolute, &advance);
                } else {
                    if (s.failures == 0)
                        s.pieceEnd = std::min(absolute + pieceSectors, s.degradedUntil);
                    ++s.failures;
                    advance = 1;
                    if (s.failures >= kFailuresBeforeSkip) {
                        // The rest of the piece is taken for unreadable without trying it.
                        advance = std::max<uint64_t>(1, s.pieceEnd - absolute);
                        s.failures = 0;
                    }
                    s.unreadable += std::min(advance, remaining);
                }
            } else {
                const SweepReader::View view =
                    reader.Get(absolute, startSector_ + s.regionPos + s.regionLen);
                const uint64_t got = std::min(view.sectors, remaining);
                if (view.result == kErrorNotReady && got == 0) return kErrorNotReady;
                if (got > 0) answer = ClassifyBuffer(s, view.bytes, got, absolute, &advance);
                const uint64_t span = view.spanEnd - absolute;
                if (view.result != kErrorSuccess && got < span && answer == kErrorSuccess) {
                    advance = std::max<uint64_t>(advance, got);
                    if (advance < span) {
                        s.degradedUntil = view.spanEnd;
                        s.failures = 0;
                    }
                }
            }
            const uint64_t counted = std::min(advance, remaining);
            s.scanned += counted;
            s.sessionScanned += counted;
            s.offset += advance;
            if (answer == kCancelCode || answer == kErrorNotReady) return answer;
            if (int32_t stop = ReportProgress(s, false)) return stop;
            if (Clock::now() - s.lastCheckpoint >=
                std::chrono::duration<double>(checkpointSeconds_)) {
                if (int32_t rc = Checkpoint(s, false)) return rc;
                s.lastCheckpoint = Clock::now();
            }
        }
        if (!s.useMap || !fast_) {
            s.regionLen = 0;
            s.offset = 0;
            break;
        }
        // A found file may reach into the next free run: that much of it is not looked at again.
        const uint64_t reached = s.regionPos + s.offset;
        uint64_t position = s.regionPos + s.regionLen, length = 0;
        uint64_t fastPosition = position * ss / fastBytes, fastLength = 0;
        if (fast_->NextFreeRegion(&fastPosition, &fastLength) != 1) fastLength = 0;
        position = fastPosition * fastBytes / ss;
        length = fastLength * fastBytes / ss;
        if (position >= s.regionSectors) length = 0;
        length = std::min(length, s.regionSectors - std::min(position, s.regionSectors));
        s.regionPos = position;
        s.regionLen = length;
        s.offset = 0;
        if (length != 0 && reached > position) {
            s.offset = std::min(reached - position, length);
            s.scanned += s.offset;
            s.sessionScanned += s.offset;
        }
    }
    return ReportProgress(s, true);
}

int32_t CProfessionalRecovery::ClassifyBuffer(SweepState& s, const uint8_t* bytes, uint64_t sectors,
                                              uint64_t absolute, uint64_t* extra) {
    const uint32_t ss = uint32_t(sectorSize_);
    uint64_t k = 0;
    // The files found so far, counted once per buffer: the signature engine adds its own finds.
    uint64_t files = s.filesBase + (GetResultCount() - s.countAtStart);
    try {
        while (k < sectors) {
            const uint8_t* p = bytes + k * ss;
            const uint64_t at = absolute + k;
            uint64_t step = 1;
            uint32_t recordBytes = 0;
            if (UniformSector(p, ss)) {
                // Zero-filled or erased: no record, folder or file starts here.
            } else if (IsNtfsCandidateRecord(p, ss, &recordBytes)) {
                const uint64_t recordSectors = std::max<uint64_t>(1, (recordBytes + ss - 1) / ss);
                const uint8_t* record = p;
                if ((k + recordSectors) * ss > sectors * ss) {
                    // The record runs past the buffer: read whole on its own.
                    s.record.resize(size_t(recordSectors) * ss);
                    uint32_t got = 0;
                    ReadSectors(device_, s.record.data(), at, int32_t(recordSectors), ss, &got);
                    record = got == recordSectors ? s.record.data() : nullptr;
                }
                if (record != nullptr) {
                    ntfs_.ProcessFoundRecord(record, recordBytes, at * ss / s.ntfsBytes,
                                             CProfessionalNtfsRecovery::RecordPass::kSweep, 0);
                }
                step = std::max<uint64_t>(1, recordBytes / ss);
            } else if (IsFatSubfolderStart(p)) {
                fat_.OnSubfolderStart(p, at * ss / s.fatBytes);
            } else if (IsFatDirectorySector(p, int32_t(ss))) {
                fat_.OnDirectorySector(p, ss, at * ss / s.fatBytes);
            } else {
                uint64_t found = 1;
                const int32_t rc =
                    signature_.ProcessSector(int32_t(ss), p, int32_t(ss), at, s.scanned + k,
                                             s.total, s.secondsLeft, &device_, &found, &files);
                if (rc == kCancelCode || rc == kErrorNotReady) {
                    // Stopped, or the device went while a size rule read ahead: this sector is
                    // looked at again when the scan continues.
                    *extra = k;
                    return rc;
                }
                if (rc == kErrorSuccess) step = found;
            }
            k += step;
        }
    } catch (const std::exception&) {
        k = std::max(k, sectors);  // a fault in one chunk does not end the scan
    }
    *extra = k;
    return kErrorSuccess;
}

int32_t CProfessionalRecovery::ReportProgress(SweepState& s, bool force) {
    const Clock::time_point now = Clock::now();
    // This session's rate since the sweep began; no estimate in its first seconds.
    const double elapsed = std::chrono::duration<double>(now - s.sweepStart).count();
    if (now - s.sweepStart >= kNoEstimateFor && s.sessionScanned > 0 && elapsed > 0) {
        const double rate = double(s.sessionScanned) / elapsed;
        const double left = double(s.total - std::min(s.scanned, s.total)) / rate;
        s.secondsLeft = int32_t(std::clamp(left, 0.0, double(INT32_MAX - 1)));
    }
    const uint64_t units =
        s.total == 0 ? 110 : std::min<uint64_t>(110, s.scanned * 100 / s.total + 10);
    const uint64_t files = s.filesBase + (GetResultCount() - s.countAtStart);
    return Relay(int32_t(units), s.secondsLeft, s.scanned, s.total, files, force);
}

int32_t CProfessionalRecovery::Relay(int32_t units, int32_t secondsLeft, uint64_t done,
                                     uint64_t total, uint64_t files, bool force) {
    const Clock::time_point now = Clock::now();
    if (!force && now - lastReport_ < std::chrono::duration<double>(progressSeconds_)) {
        return kErrorSuccess;
    }
    lastReport_ = now;
    // A size rule reading ahead reports the sectors it read as done; the sweep may then step
    // less far (a boundary cut the estimate), which must not move the bar back.
    lastUnits_ = std::max(lastUnits_, std::min(units, 110));
    lastDone_ = std::max(lastDone_, std::min(done, total));
    if (progress_ == nullptr) return kErrorSuccess;
    return progress_(context_, lastUnits_, 90, secondsLeft, lastDone_, total, files, 0);
}

int32_t CProfessionalRecovery::RelayProgress(void* context, int32_t units, int32_t,
                                             int32_t secondsLeft, uint64_t done, uint64_t total,
                                             uint64_t files, int32_t) {
    return static_cast<CProfessionalRecovery*>(context)->Relay(units, secondsLeft, done, total,
                                                               files, false);
}

int32_t CProfessionalRecovery::Checkpoint(SweepState& s, bool) {
    // The stores reach the disk before the record that counts on them.
    int32_t result = kErrorSuccess;
    ScanStore* store = signature_.Store();
    if (store == nullptr) return signature_.StoreError();
    if (int32_t rc = store->FlushStore()) result = rc;
    if (int32_t rc = fat_.FlushLog(); rc != kErrorSuccess && result == kErrorSuccess) result = rc;
    if (int32_t rc = ntfs_.FlushLog(); rc != kErrorSuccess && result == kErrorSuccess) result = rc;
    if (result != kErrorSuccess) return result;
    (void)fat_.SaveState(s.folder / kDeepFatStateName);
    (void)ntfs_.SaveState(s.folder / kDeepNtfsStateName);
    DeepStateFile state;
    state.whole = whole_;
    state.fingerprint = s.fingerprint;
    state.signatureRecords = store->RecordCount();
    state.fatRecords = fat_.LogRecordCount();
    state.ntfsRecords = ntfs_.LogRecordCount();
    state.unreadableSectors = s.unreadable;
    state.sectorsTotal = s.total;
    if (int32_t rc = WriteDeepState(s.folder, state)) return rc;
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue(&result);
    if (catalogue == nullptr) return result;
    ScanProgress progress{s.regionPos, s.regionLen, s.offset, s.scanned,
                          s.filesBase + (GetResultCount() - s.countAtStart)};
    return catalogue->SaveRegionRecord(diskNumber_, startSector_, sectorCount_, serial_, progress,
                                       s.folder, imagePath_);
}

}  // namespace keldrin
