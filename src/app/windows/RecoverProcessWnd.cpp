#include "app/windows/RecoverProcessWnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "app/FormatText.h"
#include "app/windows/MessageBox.h"
#include "engine/RecoveryNames.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

constexpr QRgb kFailureColour = 0xFFFF0000;

QString PathText(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::string EntryName(const ScanEntry& entry) {
    return std::string(entry.name, strnlen(entry.name, sizeof(entry.name)));
}

// Failures of reading the medium: what was read is worth keeping.
bool IsReadError(int32_t code) {
    return code == kErrorReadFault || code == kErrorNotReady;
}

// The data of a recovered file reaches the destination before it counts as recovered.
int32_t FlushFile(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return LastError(IoDirection::kWrite);
    int32_t result = kErrorSuccess;
    if (::fsync(fd) != 0) result = LastError(IoDirection::kWrite);
    if (::close(fd) != 0 && result == kErrorSuccess) result = LastError(IoDirection::kWrite);
    return result;
}

bool IsEmptyFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) == 0 && !ec;
}

// A status is read from its start: a failure's reason cut in its middle ("The system can...
// read is kept)") tells nothing, while a path keeps both of its ends in sight.
class StatusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

}  // namespace

CRecoverProcessWnd::CRecoverProcessWnd() {
    SetSkinFile("RecoverProcessWnd.xml");
}

CRecoverProcessWnd::~CRecoverProcessWnd() {
    // A window closed while its worker still runs (the program ending): stop the engine at its
    // next report and wait, so no worker outlives the window it reports to.
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void CRecoverProcessWnd::OnInitialise() {
    cancel_ = false;
    finished_ = false;
    // Fetched here too, so a Cancel pressed before "windowinit" still asks its question.
    messages_ = CLanguageManager::Instance().Section("Messages");
    SetVisible("FinishBtn", false);
    SetVisible("DetailList", false);
    if (auto* list = Find<QTreeWidget>("DetailList")) {
        list->setColumnWidth(0, 410);
        list->setColumnWidth(1, 200);
        // Paths keep their start and their file name in sight.
        list->setTextElideMode(Qt::ElideMiddle);
        list->setItemDelegateForColumn(1, new StatusDelegate(list));
        list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // A long path never widens the window.
    if (QWidget* current = FindControl("current"))
        current->setSizePolicy(QSizePolicy::Ignored, current->sizePolicy().verticalPolicy());
    // The closing line about failed files wraps instead of widening the window.
    if (auto* tip = Find<QLabel>("tip")) tip->setWordWrap(true);
}

void CRecoverProcessWnd::OnWindowInit() {
    messages_ = CLanguageManager::Instance().Section("Messages");
    ApplyLanguageSection("RecoverProcessWnd");
    if (auto* list = Find<QTreeWidget>("DetailList")) {
        const QString file = CLanguageManager::Text(
            CLanguageManager::Instance().Section("RecoverProcessWnd"), "DetailFile");
        const QString status = CLanguageManager::Text(
            CLanguageManager::Instance().Section("RecoverProcessWnd"), "DetailStatus");
        if (!file.isEmpty() && !status.isEmpty()) list->setHeaderLabels({file, status});
    }
    SetText("recovered", FormatText(Msg("MSG1102"), {0, Total(), 0, 0}));
    worker_ = std::thread([this] { RunWorker(); });
}

bool CRecoverProcessWnd::KeyFilter(QKeyEvent* event) {
    // Escape would end the modal loop while the worker still writes: ignored, as Return is.
    return event->key() == Qt::Key_Escape || CPopUpWnd::KeyFilter(event);
}

void CRecoverProcessWnd::RunWorker() {
    const uint32_t base = CountPathSeparators(destination_.string());
    std::vector<IFileRecoveryParse*> engines;
    for (const RecoverItem& item : items_) {
        if (cancel_) break;
        int32_t result;
        try {
            result = RecoverOne(item, base);
        } catch (...) {
            // One file is the unit of work: a fault counts it as failed and the next goes on.
            result = kErrorGenFailure;
            AddLine(PathText(destination_ / SafeFileName(EntryName(item.entry))),
                    QString::fromStdString(ErrorMessage(result)), true);
        }
        if (item.engine && std::find(engines.begin(), engines.end(), item.engine) == engines.end())
            engines.push_back(item.engine);
        if (result == kCancelCode) break;
        ++processed_;
        if (result != kErrorSuccess) ++failed_;
        PostProgress(100, QString::fromStdString(currentItemPath_));
        if (result == kErrorDiskFull) {
            // Every further file would fail the same way, each leaving nothing but a message.
            stoppedFull_ = true;
            break;
        }
    }
    // The engines outlive this window: they must not report to it any more.
    for (IFileRecoveryParse* engine : engines)
        engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
    Finish();
}

int32_t CRecoverProcessWnd::RecoverOne(const RecoverItem& item, uint32_t base) {
    const std::string name = EntryName(item.entry);
    const std::filesystem::path folder = destination_ / CategoryFolderName(name);
    const std::filesystem::path wanted = folder / SafeFileName(name);
    currentItemPath_ = wanted.string();
    auto fail = [&](const std::filesystem::path& path, int32_t code, const QString& extra = {}) {
        QString status = QString::fromStdString(ErrorMessage(code));
        if (!extra.isEmpty()) status += " " + extra;
        AddLine(PathText(path), status, true);
        return code;
    };
    if (!item.engine) {
        // Its card was pulled or its image closed: the system's text for a bad argument would
        // tell the user nothing.
        AddLine(PathText(wanted), Msg("MSG1104"), true);
        return kErrorInvalidParameter;
    }

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(wanted, ErrorFromErrno(ec.value(), IoDirection::kWrite));
    // A category folder that is a link to elsewhere must not carry files out of the destination.
    if (!LiesInside(folder, destination_)) return fail(wanted, kErrorAccessDenied);

    std::filesystem::path target;
    const bool isFolder = item.entry.isFolder != 0;
    int32_t result =
        isFolder ? ReserveUniqueFolder(wanted, &target) : ReserveUniqueFile(wanted, &target);
    if (result != kErrorSuccess) return fail(wanted, result);
    currentItemPath_ = target.string();
    if (!LiesInside(target, destination_)) {
        std::filesystem::remove(target, ec);
        return fail(wanted, kErrorAccessDenied);
    }
    PostProgress(0, PathText(target));

    item.engine->SetProgressCallback(nullptr, &CRecoverProcessWnd::CopyProgressCallback, this, 100);
    childError_ = kErrorSuccess;
    result = item.engine->RecoverEntry(&item.entry, target, base);
    if (isFolder) {
        if (result == kCancelCode) return result;
        // The engine answers with its last file's result: a file inside that failed before it
        // (its own line is in the list) leaves the folder no success either.
        if (result == kErrorSuccess) result = childError_;
        if (result != kErrorSuccess) return fail(target, result);
        AddLine(PathText(target), "Success", false);
        return result;
    }
    if (result == kErrorSuccess) result = FlushFile(target);
    if (result == kCancelCode) {
        std::filesystem::remove(target, ec);  // no partial file after a cancel
        return result;
    }
    if (result == kErrorSuccess) {
        AddLine(PathText(target), "Success", false);
        return result;
    }
    if (IsReadError(result) && !IsEmptyFile(target)) return fail(target, result, Msg("MSG1007"));
    // A write error or a full destination leaves no truncated file that looks recovered.
    std::filesystem::remove(target, ec);
    return fail(target, result);
}

int32_t CRecoverProcessWnd::CopyProgressCallback(void* context, int32_t percent, int32_t scale,
                                                 int32_t error, const char* destinationPath) {
    auto* window = static_cast<CRecoverProcessWnd*>(context);
    if (!window) return 0;
    return window->Report(percent, scale, error, destinationPath);
}

int32_t CRecoverProcessWnd::Report(int32_t units, int32_t scale, int32_t error, const char* path) {
    std::lock_guard<std::mutex> guard(lock_);  // held by a pending Cancel question: we pause
    if (cancel_) return kCancelCode;
    const int percent = static_cast<int>(static_cast<int64_t>(units) * scale / 100);
    const QString pathText = QString::fromUtf8(path ? path : "");
    // A file inside a folder being recovered: its failure has a line of its own and makes the
    // folder a failure. A file's own status comes from RecoverEntry's result, never from here.
    if (percent >= 100 && error != kErrorSuccess && path && currentItemPath_ != path) {
        AddLine(pathText, QString::fromStdString(ErrorMessage(error)), true);
        if (childError_ == kErrorSuccess) childError_ = error;
    }
    PostProgress(percent, pathText);
    return 0;
}

void CRecoverProcessWnd::AddLine(const QString& path, const QString& status, bool failed) {
    bool post = false;
    {
        std::lock_guard<std::mutex> g(updateMutex_);
        lines_.push_back({path, status, failed});
        post = !updatePosted_;
        updatePosted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { ApplyUpdates(); }, Qt::QueuedConnection);
}

void CRecoverProcessWnd::PostProgress(int percent, const QString& current) {
    bool post = false;
    {
        std::lock_guard<std::mutex> g(updateMutex_);
        progress_ = {percent, current, processed_.load(), failed_.load()};
        progressChanged_ = true;
        post = !updatePosted_;
        updatePosted_ = true;
    }
    // One pending update carries the latest progress and every line queued since.
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { ApplyUpdates(); }, Qt::QueuedConnection);
}

void CRecoverProcessWnd::ApplyUpdates() {
    Progress p;
    bool changed;
    std::vector<Line> lines;
    {
        std::lock_guard<std::mutex> g(updateMutex_);
        p = progress_;
        changed = progressChanged_;
        progressChanged_ = false;
        lines.swap(lines_);
        updatePosted_ = false;
    }
    if (auto* list = Find<QTreeWidget>("DetailList")) {
        for (const Line& line : lines) {
            auto* row = new QTreeWidgetItem({line.path, line.status});
            row->setToolTip(0, line.path);
            row->setToolTip(1, line.status);
            row->setTextAlignment(1, Qt::AlignCenter);
            if (line.failed) {
                row->setForeground(0, QColor::fromRgba(kFailureColour));
                row->setForeground(1, QColor::fromRgba(kFailureColour));
                list->insertTopLevelItem(0, row);
            } else {
                list->addTopLevelItem(row);
            }
        }
    }
    if (!changed) return;
    SetProgress("progress", p.percent);
    SetText("current", p.current);
    if (auto* label = FindControl("current")) label->setToolTip(p.current);
    SetText("percent", Msg("MSG1101") + " " + QString::number(p.percent) + "%");
    SetText("recovered",
            FormatText(Msg("MSG1102"), {p.processed, Total(), p.processed - p.failed, p.failed}));
    shownProcessed_ = p.processed;
    shownFailed_ = p.failed;
}

void CRecoverProcessWnd::Finish() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            ApplyUpdates();
            // Nothing is waited for any more: the line says where to look when a file
            // failed, and goes otherwise.
            if (failed_ > 0)
                SetText("tip", Msg("MSG1005"));
            else
                SetVisible("tip", false);
            SetVisible("FinishBtn", true);
            SetVisible("CancelBtn", false);
            if (stoppedFull_ && !IsClosed())
                CMessageBox::Show(CMessageBox::kWarning, this, Msg("MSG1006"));
        },
        Qt::QueuedConnection);
    finished_ = true;  // on every path, so a waiting Cancel always ends
}

void CRecoverProcessWnd::OnClick(ui::TNotifyUI& msg) {
    if (msg.sender == "CancelBtn" || msg.sender == "closebtn" || msg.sender == "cancelbtn") {
        ConfirmCancel();
    } else if (msg.sender == "FinishBtn") {
        Close(kResultDone);
    } else if (msg.sender == "DetailBtn") {
        ToggleDetails();
    } else if (msg.sender == "OpenBtn") {
        QDesktopServices::openUrl(QUrl::fromLocalFile(PathText(destination_)));
    }
}

void CRecoverProcessWnd::ToggleDetails() {
    if (!detailsShown_) {
        compactSize_ = size();
        resize(width() + 150, height() + 300);
        SetVisible("DetailList", true);
    } else {
        SetVisible("DetailList", false);
        resize(compactSize_.isValid() ? compactSize_ : QSize(kWidth, kHeight));
    }
    detailsShown_ = !detailsShown_;
}

void CRecoverProcessWnd::ConfirmCancel() {
    if (finished_ || IsControlVisible("FinishBtn")) {
        Close(kResultDone);
        return;
    }
    if (cancelAsked_) return;
    const QScopedValueRollback<bool> asking(cancelAsked_, true);
    std::unique_lock<std::mutex> guard(lock_);
    const int answer = CMessageBox::Show(CMessageBox::kQuestion, this, Msg("MSG1103"));
    if (answer != 1) return;
    cancel_ = true;
    guard.unlock();
    // The worker's next report answers the cancel code; it deletes the partial file and ends.
    while (!finished_) QThread::msleep(50);
    Close(kResultCancelled);
}

ScannedMedium MediumOfTargets(const std::vector<std::unique_ptr<ScanTarget>>& targets) {
    ScannedMedium medium;
    for (const auto& target : targets) {
        if (!target || !target->engine) continue;
        if (target->IsImage()) {
            if (!target->imagePath.empty()) medium.files.push_back(target->imagePath);
        } else if (auto disk = DiskRegistry::Instance().Find(target->volume->diskNumber)) {
            AddDiskToMedium(*disk, &medium);
        }
    }
    return medium;
}

int RunRecovery(QWidget* owner, std::filesystem::path folder, std::vector<RecoverItem> items,
                const ScannedMedium& medium) {
    std::string text = folder.string();
    if (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    folder = text;
    std::string why;
    if (DestinationOnMedium(folder, medium, &why)) {
        // Writing there would overwrite the deleted data this very run still needs.
        CMessageBox::Show(CMessageBox::kWarning, owner,
                          CLanguageManager::Instance().Message("MSG0805"));
        return 0;
    }
    CRecoverProcessWnd window;
    window.SetItems(std::move(items));
    window.SetDestination(folder);
    if (!window.Create(owner, CRecoverProcessWnd::kWidth, CRecoverProcessWnd::kHeight)) return 0;
    return window.ShowModal();
}

std::filesystem::path ChooseRecoveryFolder(QWidget* owner) {
    const QString chosen = QFileDialog::getExistingDirectory(owner, "Select location for recovery",
                                                             QString(), QFileDialog::ShowDirsOnly);
    return chosen.isEmpty() ? std::filesystem::path() : std::filesystem::path(chosen.toStdString());
}

}  // namespace keldrin
