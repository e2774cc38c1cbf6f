/*
 * Turns the selected disk-list row into an image request, asks for a destination file until one
 * passes the checks, then runs the modal image window and reports how the copy ended.
 * RequestForRow builds the request from a volume or disk row. RunCreateImageCommand loops over the
 * save dialog, CheckImageDestination and AcceptExisting, then gives CCreateImageProcessWnd the
 * path, the source area and the restart flag before showing it. The file chooser is a
 * function-local static that tests can replace, and ChooseFile is the only place the dialog opens.
 * CMainWnd::CreateImage holds the disk list's refreshes for the whole run and afterwards may
 * switch to deep recovery and load the new image.
 */
#include "app/windows/MainWndImage.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>
#include <QTreeWidget>
#include <optional>

#include "app/FormatText.h"
#include "app/LanguageManager.h"
#include "app/views/DiskListUI.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "app/windows/MessageBox.h"
#include "engine/EntryText.h"
#include "platform/DiskRegistry.h"
#include "platform/MountTable.h"
#include "storage/ImageCopier.h"
#include "storage/ImageDestination.h"
#include "storage/SectorDevice.h"

namespace keldrin {
namespace {

// Function-local static, so it exists on first use; an empty std::function means the real
// QFileDialog is used.
ImageFileChooser& Chooser() {
    static ImageFileChooser chooser;
    return chooser;
}

QString Msg(const char* key) {
    return CLanguageManager::Instance().Message(key);
}

// An installed chooser takes over entirely. Otherwise a modal save dialog runs, and cancelling or
// an empty selection gives an empty string, which the caller takes as giving up.
QString ChooseFile(QWidget* owner, const QString& initialName) {
    if (Chooser()) return Chooser()(owner, initialName);
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("Image Files (*.img)");
    dialog.setDefaultSuffix("img");
    // Replacing or continuing an existing image is decided by the checks below.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.selectFile(initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

void Inform(QWidget* owner, const QString& text) {
    CMessageBox::Show(CMessageBox::kInformation, owner, text);
}

// Maps each destination problem to the message key shown for it; two problems share one key. kNone
// gives nullptr, which tells the caller the file passed this check.
const char* ProblemKey(ImageDestinationProblem problem) {
    switch (problem) {
        case ImageDestinationProblem::kOnSource:
        case ImageDestinationProblem::kNotRegularFile:
            return "MSG0218";
        case ImageDestinationProblem::kFat32TooLarge:
            return "MSG0220";
        case ImageDestinationProblem::kFatTooLarge:
            return "MSG0219";
        case ImageDestinationProblem::kNoSpace:
            return "MSG0221";
        case ImageDestinationProblem::kNone:
            break;
    }
    return nullptr;
}

// Whether an existing file at path may be written: continued (an unfinished copy of this source),
// replaced after the user agreed, or not at all. *restart is set when it is to be replaced.
bool AcceptExisting(QWidget* owner, const ImageRequest& request, const QString& path,
                    bool* restart) {
    *restart = false;
    // Opened only to compare an existing file with the source; it is released when the function
    // returns.
    std::unique_ptr<ImageSectorSource> source;
    // A source that cannot be opened fails in the window, with its reason.
    if (OpenDiskImageSource(request.area.diskNumber, request.area.startSector,
                            request.area.sectorCount, request.area.wholeDisk, &source) != 0) {
        return true;
    }
    // kNew and kContinue pass with restart left false, kUnusable refuses the file, and only
    // kReplace falls through to the question.
    switch (ProbeImageResume(path.toStdString(), *source)) {
        case ImageResume::kNew:
        case ImageResume::kContinue:
            return true;
        case ImageResume::kUnusable:
            Inform(owner, Msg("MSG0218"));
            return false;
        case ImageResume::kReplace:
            break;
    }
    // Only an answer of 1 allows replacement. Any other answer returns false, and the caller
    // reopens the file dialog.
    if (CMessageBox::Show(CMessageBox::kQuestion, owner, FormatText(Msg("MSG0309"), {path})) != 1)
        return false;
    *restart = true;
    return true;
}

// A nested event loop runs for 100 ms so that pending events are handled before the box appears;
// the caller is blocked during the pause.
void InformLater(QWidget* owner, const QString& text) {
    // The image window has just gone; the box follows it after a short pause.
    QEventLoop pause;
    QTimer::singleShot(100, &pause, &QEventLoop::quit);
    pause.exec();
    Inform(owner, text);
}

}  // namespace

// Every later ChooseFile call uses this chooser; an empty function brings the dialog back.
void SetImageFileChooserForTesting(ImageFileChooser chooser) {
    Chooser() = std::move(chooser);
}

// sourceBytes is computed in 64 bits: 2048 sectors of 512 bytes give 1048576 bytes, and that
// size's text goes into the suggested name.
ImageRequest ImageRequestForVolume(uint32_t diskNumber, uint64_t startSector, uint64_t sectorCount,
                                   uint32_t bytesPerSector, unsigned number,
                                   const QString& fileSystem) {
    ImageRequest request;
    request.area.diskNumber = diskNumber;
    request.area.startSector = startSector;
    request.area.sectorCount = sectorCount;
    request.sourceBytes = sectorCount * bytesPerSector;
    request.initialName = FormatText(
        "%d (%s, %s)", {number, fileSystem, QString::fromStdString(SizeText(request.sourceBytes))});
    return request;
}

// When DiskLength fails, sourceBytes stays 0 and is passed on as such. Disks are counted from 1 in
// the name, so disk number 0 is suggested as "Physical Disk 1".
ImageRequest ImageRequestForDisk(uint32_t diskNumber) {
    ImageRequest request;
    request.area.diskNumber = diskNumber;
    request.area.wholeDisk = true;
    uint64_t length = 0;
    if (DiskLength(diskNumber, &length) == 0) request.sourceBytes = length;
    request.initialName = FormatText("Physical Disk %d", {diskNumber + 1});
    return request;
}

// The outcome stays at its defaults (windowResult 0, empty image, no scan) when the dialog is
// cancelled or the window cannot be created.
ImageCommandOutcome RunCreateImageCommand(QWidget* owner, const ImageRequest& request) {
    ImageCommandOutcome outcome;
    QString path;
    bool restart = false;
    // Repeats until a path passes both the destination check and AcceptExisting. Each failed check
    // shows its message and reopens the dialog with the same suggested name.
    for (;;) {
        path = ChooseFile(owner, request.initialName);
        if (path.isEmpty()) return outcome;
        const std::filesystem::path file = path.toStdString();
        // What is still missing from an existing file is computed first, so the space check counts
        // only the bytes left to write.
        const uint64_t missing = ImageBytesMissing(file, request.sourceBytes);
        const ImageDestinationProblem problem =
            CheckImageDestination(file, request.area.diskNumber, request.sourceBytes, missing);
        if (const char* key = ProblemKey(problem)) {
            Inform(owner, Msg(key));
            continue;
        }
        if (AcceptExisting(owner, request, path, &restart)) break;
    }

    // Destination, source and restart are set before Create. restart is true only when the user
    // agreed to replace an existing file.
    CCreateImageProcessWnd window;
    window.SetDestination(path.toStdString());
    window.SetSource(request.area);
    window.SetRestart(restart);
    if (!window.Create(owner, CCreateImageProcessWnd::kWidth, CCreateImageProcessWnd::kHeight)) {
        return outcome;
    }
    // image is filled whenever the window ran, whatever its result; scanNow is asked only after a
    // complete copy.
    outcome.windowResult = window.ShowModal();
    outcome.image = path.toStdString();
    // A failure shows the general message, then a blank line, then the window's own failure text.
    if (outcome.windowResult == CCreateImageProcessWnd::kResultFailed) {
        InformLater(owner, Msg("MSG0217") + "\n\n" + window.FailureText());
        return outcome;
    }
    if (outcome.windowResult != CCreateImageProcessWnd::kResultComplete) return outcome;
    // A copy with unreadable sectors still counts as complete. The user is told the count and the
    // map file's path before the scan question.
    if (window.UnreadableSectors() > 0) {
        InformLater(owner, FormatText(Msg("MSG0308"),
                                      {static_cast<unsigned long long>(window.UnreadableSectors()),
                                       QString::fromStdString(window.MapPath().string())}));
    }
    outcome.scanNow = CMessageBox::Show(CMessageBox::kQuestion, owner, Msg("MSG0214")) == 1;
    return outcome;
}

// ---- The main window's command ----------------------------------------------------------------

namespace {

// What a disk-list row copies: a volume or gap row (its target), or a disk row (tagged with its
// disk number). Image rows and the image group copy nothing.
std::optional<ImageRequest> RequestForRow(const QTreeWidgetItem* row) {
    if (!row) return std::nullopt;
    if (ScanTarget* target = CDiskListUI::TargetOf(row)) {
        if (target->IsImage()) return std::nullopt;
        const ScanVolume& v = *target->volume;
        // 512 is used when the disk's sector size cannot be read or is reported as 0, so the byte
        // offsets below are never multiplied by zero.
        uint32_t bytesPerSector = 512;
        if (DiskSectorSize(v.diskNumber, &bytesPerSector) != 0 || bytesPerSector == 0)
            bytesPerSector = 512;
        QString fileSystem;
        if (auto disk = DiskRegistry::Instance().Find(v.diskNumber)) {
            // The probe takes byte offsets: a volume at sector 2048 with 512-byte sectors is
            // probed at byte 1048576. A disk missing from the registry, or a file system the probe
            // does not recognise, leaves the name empty.
            if (auto probe = ProbeFileSystem(disk->deviceNode, v.startSector * bytesPerSector,
                                             v.sectorCount * bytesPerSector)) {
                fileSystem =
                    QString::fromStdString(FileSystemDisplayName(probe->type, probe->version));
            }
        }
        // The volume's letter is the number printed first in the suggested name.
        return ImageRequestForVolume(v.diskNumber, v.startSector, v.sectorCount, bytesPerSector,
                                     v.letter, fileSystem);
    }
    // A row without a target is a disk row or the image group. A childless row, or one carrying
    // user data, is refused.
    if (row->childCount() == 0 ||
        row->data(0, CDiskListUI::kUserDataRole).isValid()) {  // the image group
        return std::nullopt;
    }
    // Disk rows carry their disk number in kTagRole; a tag that is not an integer, or is negative,
    // gives no request.
    const QVariant tag = row->data(0, CDiskListUI::kTagRole);
    bool ok = false;
    const int disk = tag.toInt(&ok);
    if (!ok || disk < 0) return std::nullopt;
    return ImageRequestForDisk(uint32_t(disk));
}

}  // namespace

void CMainWnd::CreateImage() {
    auto* list = Find<QTreeWidget>("DiskList");
    // A missing list is handled like a list with no row selected.
    const std::optional<ImageRequest> request = RequestForRow(list ? list->currentItem() : nullptr);
    if (!request) {
        CMessageBox::Show(CMessageBox::kInformation, this, Msg("MSG0216"));
        return;
    }
    ImageCommandOutcome outcome;
    {
        // The list stays as it is while the image window is open; read access is asked first.
        CDiskPage::RefreshHold hold = disks_->HoldRefresh();
        // When EnsureReadable refuses, the command ends and the hold is released as the block is
        // left.
        if (!disks_->EnsureReadable(CDiskPage::TargetsOf(list->currentItem()))) return;
        outcome = RunCreateImageCommand(this, *request);
    }
    // The hold's block has closed by now. Only a complete image the user chose to scan switches to
    // deep recovery and is loaded by the disk page.
    if (!outcome.scanNow) return;
    OnClick("BtnDeepRecovery");
    disks_->LoadImage(outcome.image);
}

}  // namespace keldrin
