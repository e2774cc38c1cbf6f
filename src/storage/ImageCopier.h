// Copying a disk region into a raw image file (".img": no header, byte k of the file is byte k of
// the region) that survives bad sectors and can be resumed.
//
// The copy runs in two passes. Pass 1 reads forward in 64 KiB chunks through the page cache; a
// chunk that fails is marked and skipped, the skip growing from 64 KiB to 16 MiB while failures
// follow each other and falling back on a good read; what was skipped is then read backwards
// without skipping. Pass 2 reads the failed chunks one sector at a time around the page cache,
// from both edges inward. A sector that never reads stays zero in the image and is listed as bad
// in the map "FILE.img.map" (GNU ddrescue's mapfile format). The map is rewritten every few
// seconds and at the end, each time after the image data it describes was flushed, so a copy
// stopped anyhow (cancel, unplugged card, crash) resumes where it stood and never reads a
// finished area again. The image always gets the full size of the region.
//
// Synchronous: the caller runs it on a worker thread and learns of progress through the
// callback. The source is only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "storage/ImageMap.h"
#include "storage/ImageSource.h"

namespace keldrin {

// Called after every chunk of pass 1 and every 64 KiB worth of single sectors in pass 2:
// percent 0-100 of the region settled (copied or given up as bad), those sectors and the total,
// seconds left (-1 while there is no estimate, the first 5 s of a run) and the sectors found
// unreadable so far. Returns 0 to go on; any other value stops the copy (resumably), which then
// returns that value (kCancelCode when the user cancelled).
using ImageProgressCallback = int32_t (*)(void* context, int32_t percent, uint64_t sectorsDone,
                                          uint64_t sectorsTotal, int32_t secondsLeft,
                                          uint64_t sectorsUnreadable);

// One copy. Set progress (and restart) before OpenForImage; read the results after CopyToImage.
struct ImageCopier {
    uint32_t bytesPerSector = 512;
    uint64_t startSector = 0;
    uint64_t sectorCount = 0;
    bool wholeDisk = false;  // the whole device at its exact length; start and count unused
    std::unique_ptr<ImageSectorSource> source;
    std::unique_ptr<ImageWriter> destination;
    ImageProgressCallback progress = nullptr;
    void* context = nullptr;
    // Start over: an existing image is emptied and its map dropped. Without it an existing image
    // is only reused with a map that matches the source; otherwise the open fails with
    // kErrorFileExists.
    bool restart = false;

    // Results, valid after OpenForImage (resumed, bytesMissing) and CopyToImage (the rest).
    bool resumed = false;       // a map of an earlier run was continued
    uint64_t bytesMissing = 0;  // bytes the image still has to grow by, for the space check
    uint64_t unreadableSectors = 0;
    std::filesystem::path imagePath;
    std::filesystem::path mapPath;  // imagePath + ".map"
    std::string detail;             // why the last call failed, one sentence; empty otherwise
    ImageMap map;
};

// The map file of an image: "FILE.img.map".
std::filesystem::path ImageMapPath(const std::filesystem::path& image);

// What an existing file at destination means for a copy of source: nothing there (or an empty
// file), an earlier copy of this source to continue, a file that would have to be replaced (no
// map, or a map of another source or size), or a path that is no regular file. Writes nothing;
// *why, when given, says why a file cannot be continued.
enum class ImageResume { kNew, kContinue, kReplace, kUnusable };
ImageResume ProbeImageResume(const std::filesystem::path& destination, ImageSectorSource& source,
                             std::string* why = nullptr);

// Opens disk diskNumber's region (or the whole disk) read-only and prepares the destination:
// resumes from its map, starts anew, or refuses (see ImageCopier::restart). Returns 0 or an error
// code with copier.detail set.
int32_t OpenForImage(ImageCopier& copier, const std::filesystem::path& destination,
                     uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                     bool wholeDisk, void* context);
// The same for a source already in copier.source; writer, when given, stands for the image file
// (tests), otherwise the file is opened (O_NOFOLLOW, regular files only).
int32_t AttachImageDestination(ImageCopier& copier, const std::filesystem::path& destination,
                               std::unique_ptr<ImageWriter> writer = nullptr);

// Opens, copies and closes. Returns 0 when every sector was settled and the image was flushed and
// closed without error (copier.unreadableSectors may be non-zero), kErrorNotReady when the source
// went away (the map is kept and the copy resumable), the error of a failed write, flush or close,
// or the callback's stop value.
int32_t CopyToImage(ImageCopier& copier, uint32_t diskNumber, uint64_t startSector,
                    uint64_t sectorCount, bool wholeDisk, const std::filesystem::path& destination,
                    void* context);
// The copy itself, over copier.source and copier.destination as OpenForImage or
// AttachImageDestination left them; closes the destination.
int32_t RunImageCopy(ImageCopier& copier);

}  // namespace keldrin
