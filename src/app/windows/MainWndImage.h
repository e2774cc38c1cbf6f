// The main window's "Create Image File" command: the save dialog, the checks of the chosen file
// (not on the disk being copied, within its file system's size limit, room for what is still
// missing, an existing file only replaced after asking), the image window, and the closing
// boxes. Interface thread only.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>

#include "app/windows/CreateImageProcessWnd.h"

class QWidget;

namespace keldrin {

// What the selected disk-list row copies.
struct ImageRequest {
    ImageSourceArea area;
    uint64_t sourceBytes = 0;
    QString initialName;  // the save dialog's suggestion
};

// A volume or gap of a disk (start and length in the disk's own sectors): "%d (%s, %s)" with its
// number, file system and size text. A disk row: "Physical Disk %d" (disk number + 1), the whole
// disk at its exact length.
ImageRequest ImageRequestForVolume(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                                   uint32_t bytesPerSector, unsigned number,
                                   const QString& fileSystem);
ImageRequest ImageRequestForDisk(uint32_t diskNumber);

// The save dialog ("Image Files (*.img)", default extension img); an empty path when cancelled.
// Tests put their own chooser in its place (nullptr restores the dialog).
using ImageFileChooser = std::function<QString(QWidget* owner, const QString& initialName)>;
void SetImageFileChooserForTesting(ImageFileChooser chooser);

struct ImageCommandOutcome {
    int windowResult = 0;  // 0 when no file was chosen, else the image window's 1, 2 or 3
    std::filesystem::path image;
    bool scanNow = false;  // a complete image the user wants to scan ("MSG0214" answered OK)
};

// Runs the command for request over owner: asks for the file until one passes the checks (or the
// dialog is cancelled), copies in the image window, reports the end and, after a complete copy,
// asks "MSG0214".
ImageCommandOutcome RunCreateImageCommand(QWidget* owner, const ImageRequest& request);

}  // namespace keldrin
