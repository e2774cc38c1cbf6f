// keldrin image SOURCE --to FILE.img: copies a disk, a disk region or an image into an image file
// that survives bad sectors; running it again continues from the map beside the image.
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "cli/Commands.h"
#include "cli/Progress.h"
#include "cli/Source.h"
#include "platform/DiskRegistry.h"
#include "platform/Errors.h"
#include "storage/ImageCopier.h"
#include "storage/ImageDestination.h"

namespace keldrin::cli {
namespace {

// A disk number plus either wholeDisk or a start and count in sectors; start and count stay 0 for
// whole disks.
struct ImageArea {
    uint32_t disk = 0;
    uint64_t start = 0;
    uint64_t count = 0;
    bool wholeDisk = false;
};

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    // With an error_code, a path that does not exist compares unequal instead of throwing.
    return std::filesystem::equivalent(a, b, ec);
}

// A whole disk (disk:N, its node, or an image file, which is copied as it stands) or one region
// (disk:N:START:COUNT, a partition's node).
int32_t ResolveImageArea(const std::string& text, ImageArea* area, std::string* error) {
    DiskRegistry& registry = DiskRegistry::Instance();
    // The registry is refreshed first, so disks attached since start-up can be matched.
    std::vector<DiskInfo> disks = registry.Refresh();
    const bool diskSyntax = text.rfind("disk:", 0) == 0;
    // "disk:N" with no colon after the number means the whole disk, taken from the first region
    // ResolveSource gives.
    if (diskSyntax && text.find(':', 5) == std::string::npos) {
        Source source;
        if (int32_t err = ResolveSource(text, &source, error)) return err;
        area->disk = source.regions.front().disk;
        area->wholeDisk = true;
        return kErrorSuccess;
    }
    if (!diskSyntax) {
        struct stat st {};
        // Any other text is a path and must exist; the device node of a known non-image disk
        // selects that whole disk.
        if (::stat(text.c_str(), &st) != 0) {
            int32_t err = LastError();
            *error = "cannot read '" + text + "': " + ErrorMessage(err);
            return err;
        }
        for (const DiskInfo& disk : disks) {
            if (!disk.isImage && SameFile(disk.deviceNode, text)) {
                area->disk = disk.number;
                area->wholeDisk = true;
                return kErrorSuccess;
            }
        }
        // A regular file outside the device root is registered as an image and copied whole.
        // Regular files inside it fall through and resolve like partition nodes.
        if (S_ISREG(st.st_mode)) {
            // Regular files under the device root are the nodes of a test's fake device tree.
            std::error_code ec;
            const std::string root =
                std::filesystem::weakly_canonical(DeviceRoot(), ec).string() + "/";
            if (std::filesystem::weakly_canonical(text, ec).string().rfind(root, 0) != 0) {
                auto number = registry.RegisterImage(text);
                if (!number) {
                    *error = "cannot read '" + text + "'";
                    return kErrorFileNotFound;
                }
                area->disk = *number;
                area->wholeDisk = true;
                return kErrorSuccess;
            }
        }
    }
    // Everything else, such as disk:N:START:COUNT or a partition's node, must resolve to exactly
    // one region that is not an image.
    Source source;
    if (int32_t err = ResolveSource(text, &source, error)) return err;
    if (source.regions.size() != 1 || source.regions.front().isImage) {
        *error = "'" + text + "' is not one disk region";
        return kErrorInvalidParameter;
    }
    const Region& region = source.regions.front();
    area->disk = region.disk;
    area->start = region.startSector;
    area->count = region.sectorCount;
    return kErrorSuccess;
}

// Relabels the bar only when the unreadable count changes, for example to "image (3 unreadable)".
struct ImageProgress {
    ProgressBar bar{"image"};
    uint64_t unreadable = 0;

    static int32_t Callback(void* context, int32_t percent, uint64_t, uint64_t, int32_t secondsLeft,
                            uint64_t unreadable) {
        // Ctrl-C is checked first; kCancelCode comes back to RunImage as the copy's result.
        if (CancelRequested()) return kCancelCode;
        auto* self = static_cast<ImageProgress*>(context);
        if (unreadable != self->unreadable) {
            self->unreadable = unreadable;
            self->bar.SetLabel("image (" + std::to_string(unreadable) + " unreadable)");
        }
        self->bar.Update(percent, 100, secondsLeft, 0);
        return 0;
    }
};

// kNone yields an empty text.
std::string ProblemText(ImageDestinationProblem problem) {
    switch (problem) {
        case ImageDestinationProblem::kNotRegularFile:
            return "it is not a regular file";
        case ImageDestinationProblem::kOnSource:
            return "it lies on the disk being copied";
        case ImageDestinationProblem::kFat32TooLarge:
            return "its FAT32 file system holds no file of 4 GiB or more";
        case ImageDestinationProblem::kFatTooLarge:
            return "its FAT file system holds no file over 2 GiB";
        case ImageDestinationProblem::kNoSpace:
            return "there is not enough free space for the image";
        case ImageDestinationProblem::kNone:
            break;
    }
    return {};
}

}  // namespace

// The steps are: resolve the area, open the source, check the destination, attach it, then copy.
// Each failure before the copy exits with kExitFailed.
int RunImage(const std::string& sourceText, const std::string& destination, bool restart) {
    ImageArea area;
    std::string error;
    if (ResolveImageArea(sourceText, &area, &error) != kErrorSuccess) {
        PrintError(error);
        return kExitFailed;
    }
    // The destination is checked before anything is created or emptied.
    std::unique_ptr<ImageSectorSource> source;
    if (int32_t err =
            OpenDiskImageSource(area.disk, area.start, area.count, area.wholeDisk, &source)) {
        PrintError("cannot image '" + sourceText + "': " +
                   (err == kErrorInvalidParameter ? "the area is empty or lies outside the disk"
                                                  : ErrorMessage(err)));
        return kExitFailed;
    }
    const uint64_t total = source->SectorCount() * source->BytesPerSector();
    std::string why;
    // The free-space check uses the full image size with --restart, and otherwise whatever
    // ImageBytesMissing reports for the image that is already there.
    ImageDestinationProblem problem =
        CheckImageDestination(destination, area.disk, total,
                              restart ? total : ImageBytesMissing(destination, total), &why);
    if (problem != ImageDestinationProblem::kNone) {
        PrintError("cannot write the image to '" + destination + "': " + ProblemText(problem) +
                   (why.empty() ? "" : " (" + why + ")"));
        return kExitFailed;
    }
    ImageCopier copier;
    copier.restart = restart;
    ImageProgress progress;
    copier.progress = &ImageProgress::Callback;
    copier.context = &progress;
    copier.source = std::move(source);
    if (int32_t err = AttachImageDestination(copier, destination)) {
        std::string text = copier.detail.empty() ? ErrorMessage(err) : copier.detail;
        // These three errors get the --restart hint appended.
        if (err == kErrorFileExists || err == kErrorInvalidParameter || err == kErrorFileNotFound) {
            text += " (--restart starts over)";
        }
        PrintError("cannot image '" + sourceText + "': " + text);
        return kExitFailed;
    }
    if (copier.resumed) {
        std::fprintf(stderr, "keldrin: continuing the copy recorded in %s\n",
                     copier.mapPath.c_str());
    }
    InstallCancelHandler();
    const std::filesystem::path mapPath = copier.mapPath;
    int32_t result = RunImageCopy(copier);
    progress.bar.Finish();
    if (result == kCancelCode) {
        PrintError("stopped; run the same command again to continue from " + mapPath.string());
        return kExitCancelled;
    }
    // Unlike a deep scan, a vanished device here exits with kExitFailed; the message names the map
    // to continue from.
    if (result == kErrorNotReady) {
        PrintError(copier.detail + " (" + mapPath.string() + ")");
        return kExitFailed;
    }
    if (result != kErrorSuccess) {
        PrintError(copier.detail.empty() ? ErrorMessage(result) : copier.detail);
        return kExitFailed;
    }
    // For example, 8,000,000,000 bytes with 512-byte sectors prints 15,625,000 sectors.
    std::printf("%s: %llu bytes, %llu sectors of %u bytes\n", destination.c_str(),
                (unsigned long long)total, (unsigned long long)(total / copier.bytesPerSector),
                copier.bytesPerSector);
    // Unreadable sectors are left as zeros in the image and make the result kExitPartly.
    if (copier.unreadableSectors > 0) {
        std::printf("%llu sectors could not be read: zeros in the image, listed in %s\n",
                    (unsigned long long)copier.unreadableSectors, mapPath.c_str());
        return kExitPartly;
    }
    return kExitOk;
}

}  // namespace keldrin::cli
