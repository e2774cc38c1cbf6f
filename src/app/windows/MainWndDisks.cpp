/*
 * Turns disk enumerations into the rows of the disk list and keeps them in step with plugged and
 * pulled media. Device events set a timer. When it fires, Refresh enumerates on a worker thread
 * and queues Apply back to the interface thread, unless a hold or a modal window defers it. Apply
 * compares the new records with the rows shown: it deletes rows that went along with their
 * targets, updates the rows that stayed and adds the new ones. Each row's target is created in,
 * and owned by, the window's target list. Selection fills the six detail labels, and source ids
 * with generations lead found entries back to their engines.
 */
#include "app/windows/MainWndDisks.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <set>
#include <system_error>

#include "app/FormatText.h"
#include "app/LanguageManager.h"
#include "app/views/DiskListUI.h"
#include "app/windows/DiskAccess.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MessageBox.h"
#include "engine/EntryText.h"
#include "platform/DiskRegistry.h"
#include "ui/Skin.h"

namespace keldrin {
namespace fs = std::filesystem;
namespace {

// Name of the debounce timer: OnDeviceEvent sets it, and Notify recognises it by this sender and
// kills it.
constexpr const char* kBar = "PartitionListBar";
// Stored in the image group row's user-data role to mark that row.
constexpr const char* kImageGroupData = "ImageFile";

// Source of each target's generation, starting at 1. A target created later with the same source
// id gets a different generation, so EngineFor can tell the two apart.
std::atomic<uint64_t> gNextGeneration{1};

QString Msg(const char* key) {
    return CLanguageManager::Instance().Message(key);
}

QString Size(uint64_t bytes) {
    return QString::fromStdString(SizeText(bytes));
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// A device node as the user knows it: below the device folder it reads /dev/..., also where a
// test's fake tree stands in for that folder.
QString Node(const std::string& path) {
    // A prefix test. With the device folder at R, "R/sdb1" becomes "/dev/sdb1"; any other path is
    // shown unchanged.
    const std::string root = DeviceRoot().string() + "/";
    if (path.rfind(root, 0) == 0) return "/dev/" + QString::fromStdString(path.substr(root.size()));
    return QString::fromStdString(path);
}

// A tool tip that shows its text as it stands, whatever markup a volume label carries.
QString PlainTip(const QString& text) {
    // Empty stays empty, so the row gets no tip. Otherwise the escaped text inside a pre-spaced
    // paragraph keeps angle brackets literal and keeps the double spaces between fields.
    return text.isEmpty() ? text : "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>";
}

// Used and free space count only for a mounted volume or for a gap or whole disk; an unmounted
// volume shows a dash for both.
bool SpaceKnown(const VolumeRecord& r) {
    return r.mounted || r.item != VolumeItem::kVolume;
}

}  // namespace

// ---- Holds --------------------------------------------------------------------------------

CDiskPage::RefreshHold::RefreshHold(CDiskPage* page) : page_(page) {
    // A null page gives an inert hold whose destruction releases nothing.
    if (page_) ++page_->holds_;
}

CDiskPage::RefreshHold::RefreshHold(RefreshHold&& other) noexcept : page_(other.page_) {
    // The moved-from hold no longer releases, so the count drops once per hold.
    other.page_ = nullptr;
}

CDiskPage::RefreshHold& CDiskPage::RefreshHold::operator=(RefreshHold&& other) noexcept {
    if (this != &other) {
        // Assigning over a live hold releases the old one first, and that release may start a
        // refresh.
        if (page_) page_->Release();
        page_ = other.page_;
        other.page_ = nullptr;
    }
    return *this;
}

CDiskPage::RefreshHold::~RefreshHold() {
    if (page_) page_->Release();
}

void CDiskPage::Release() {
    // Only the last hold to go refreshes, and only when a refresh was asked for meanwhile. With
    // two holds and one pending request, the first release leaves 1 and returns; the second
    // reaches 0 and refreshes.
    if (--holds_ > 0 || !pending_) return;
    pending_ = false;
    // Refresh checks Held again, so if a modal window is still active the request is marked
    // pending once more.
    Refresh();  // waits on for a modal window still open
}

// ---- Life ---------------------------------------------------------------------------------

CDiskPage::CDiskPage(CMainWnd& window) : QObject(&window), window_(window) {
    connect(&watcher_, &CDeviceWatcher::DeviceChanged, this, &CDiskPage::OnDeviceEvent);
}

CDiskPage::~CDiskPage() {
    // The worker's lambda uses this object, so the thread must be joined before the members go.
    JoinWorker();
}

void CDiskPage::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

void CDiskPage::Start() {
    // The watcher starts before the first enumeration, so a change during that enumeration still
    // sets the timer.
    watcher_.Start();
    Refresh();
}

QTreeWidget* CDiskPage::List() const {
    return window_.Find<QTreeWidget>("DiskList");
}

bool CDiskPage::Notify(ui::TNotifyUI& msg) {
    if (msg.type == ui::kNotifyTimer && msg.sender == kBar) {
        // Arrival and removal alike: one comparison of the whole list per burst of events.
        window_.KillTimers(kBar);
        Refresh();
        return true;
    }
    if (msg.type == ui::kNotifyItemSelect && msg.sender == "DiskList") {
        OnItemSelect();
        return true;
    }
    if (msg.type == ui::kNotifyItemDblClick && msg.sender == "DiskList") {
        // A row with children expands or collapses (the list does that itself); a volume or
        // image is scanned in recovery mode.
        QTreeWidget* list = List();
        // Only a leaf row with a target, and only in mode 0. The double click is re-sent as a
        // click on "BtnScan", so the scan starts through the window's own button handling.
        if (list && list->currentItem() && list->currentItem()->childCount() == 0 &&
            window_.Mode() == 0 && !TargetsOf(list->currentItem()).empty()) {
            window_.SendNotify(ui::kNotifyClick, "BtnScan", window_.FindObject("BtnScan"));
        }
        return true;
    }
    if (msg.type == ui::kNotifyClick && msg.sender == "BtnLoadImage") {
        const QString path = QFileDialog::getOpenFileName(&window_, QString(), QString(),
                                                          "Image Files (*.img);;All Files(*.*)");
        // A cancelled dialog returns an empty path and nothing is loaded.
        if (!path.isEmpty()) LoadImage(fs::path(path.toStdString()));
        return true;
    }
    return false;
}

// ---- Refresh ------------------------------------------------------------------------------

void CDiskPage::OnDeviceEvent(CDeviceWatcher::Event event) {
    // The event kind picks the timer id. Either one fires after delayMs_, 5000 ms unless
    // SetRefreshDelay changed it.
    window_.SetTimer(kBar, event == CDeviceWatcher::Event::kArrival ? 0 : 1, delayMs_);
}

bool CDiskPage::Held() const {
    // Every progress window is application-modal: while one is open its worker may use the
    // targets, so the list waits whether or not that window took a hold.
    return holds_ > 0 || QApplication::activeModalWidget() != nullptr;
}

void CDiskPage::RetryWhenFree() {
    // With holds alive, Release will refresh, so polling is only needed when a modal window is
    // open without a hold.
    if (holds_ > 0) return;  // the last hold to go refreshes
    QTimer::singleShot(kRetryMs, this, [this] {
        // Release may already have cleared pending_ and refreshed, in which case this tick does
        // nothing.
        if (pending_ && !Held()) {
            pending_ = false;
            Refresh();
        } else if (pending_) {
            RetryWhenFree();
        }
    });
}

void CDiskPage::Refresh() {
    if (Held()) {
        // A request that is already pending is not queued twice.
        if (!pending_) {
            pending_ = true;
            RetryWhenFree();
        }
        return;
    }
    if (running_) {
        // The running enumeration may be older than this event, so its result will be thrown away
        // and the enumeration run again.
        again_ = true;
        return;
    }
    // The previous thread must be joined before worker_ is reassigned, because assigning over a
    // joinable std::thread terminates the program.
    JoinWorker();
    running_ = true;
    // blkid and statvfs on a failing card can take many seconds: never on the interface thread.
    worker_ = std::thread([this] {
        DiskEnumerator enumerator;
        enumerator.Enumerate();
        auto records = std::make_shared<std::vector<VolumeRecord>>();
        enumerator.CopyAll(records.get());
        // The result comes back to the interface thread through a queued call, so every change to
        // the list happens there.
        QMetaObject::invokeMethod(
            this,
            [this, records] {
                running_ = false;
                // The worker has just queued this call, so the join waits only for its lambda to
                // return.
                JoinWorker();
                if (again_) {
                    again_ = false;
                    // A stale result is dropped without being applied.
                    Refresh();
                } else if (Held()) {
                    if (!pending_) {
                        pending_ = true;
                        RetryWhenFree();
                    }
                } else {
                    Apply(*records);
                }
            },
            Qt::QueuedConnection);
    });
}

void CDiskPage::Apply(const std::vector<VolumeRecord>& all) {
    QTreeWidget* list = List();
    if (!list) return;
    std::vector<VolumeRecord> records;
    for (const VolumeRecord& r : all)
        if (r.removable && !r.imageDisk) records.push_back(r);

    QTreeWidgetItem* selected = list->currentItem();
    bool selectionGone = false;
    QList<quint16> gone;
    std::set<int32_t> disksLeft;
    // Disk numbers still present decide which disk rows survive.
    for (const VolumeRecord& r : records) disksLeft.insert(r.diskNumber);

    // Rows whose volume went (a card pulled, or swapped for another).
    std::vector<Row> kept;
    for (const Row& row : rows_) {
        const bool present = std::any_of(records.begin(), records.end(),
                                         [&](const auto& r) { return SameVolume(r, row.record); });
        if (present) {
            kept.push_back(row);
            continue;
        }
        if (row.item == selected) selectionGone = true;
        // The source id must be read before RemoveRow destroys the target.
        gone << row.target->SourceId();
        RemoveRow(row);
    }
    rows_ = std::move(kept);
    for (auto it = diskRows_.begin(); it != diskRows_.end();) {
        // A disk row goes when all its children were removed or its disk is absent; its
        // disk-service descriptor is reset to -1.
        if (it->second->childCount() == 0 || !disksLeft.count(it->first)) {
            if (it->second == selected) selectionGone = true;
            // The disk service's descriptor was for that medium.
            DiskRegistry::Instance().SetDiskDescriptor(uint32_t(it->first), -1);
            // Deleting a QTreeWidgetItem also removes it from the tree.
            delete it->second;
            it = diskRows_.erase(it);
        } else {
            ++it;
        }
    }

    // Unchanged rows keep their targets and engines; their figures may have changed (mounted).
    QTreeWidgetItem* firstNew = nullptr;
    for (const VolumeRecord& r : records) {
        auto same = std::find_if(rows_.begin(), rows_.end(),
                                 [&](const Row& row) { return SameVolume(r, row.record); });
        if (same != rows_.end()) {
            same->record = r;
            SetRowTexts(same->item, r);
            // DiskRow returns the existing disk row, so vendor, model and size texts are refreshed
            // too.
            SetDiskRowTexts(DiskRow(r), r);
            continue;
        }
        // DiskRow creates a missing disk row on demand before its first volume is added.
        QTreeWidgetItem* item = AddVolumeRow(DiskRow(r), r, rows_);
        if (!firstNew) firstNew = item;
    }
    for (auto& [disk, item] : diskRows_) item->setExpanded(true);

    if (selectionGone) {
        targetChosen_ = false;
        ShowLabels({});
    } else {
        // With the selection still present, the labels are rebuilt from the updated record.
        OnItemSelect();  // the selected volume may have been mounted or unmounted meanwhile
    }
    // A new card is offered at once, unless a scan is being set up on another one.
    if (firstNew) list->setCurrentItem(firstNew);
    // Counts applied results only; dropped or deferred enumerations are not counted.
    ++refreshCount_;
    // The signal goes out only when something was removed, and after the list is consistent.
    if (!gone.isEmpty()) emit TargetsRemoved(gone);
    emit Refreshed();
}

QTreeWidgetItem* CDiskPage::DiskRow(const VolumeRecord& record) {
    if (auto it = diskRows_.find(record.diskNumber); it != diskRows_.end()) return it->second;
    QTreeWidget* list = List();
    auto* item = new QTreeWidgetItem();
    item->setData(0, CDiskListUI::kTagRole, record.diskNumber);
    item->setIcon(0, ui::SkinIcon("removable_drive.png"));
    item->setSizeHint(0, QSize(0, CDiskListUI::kRowHeight));
    // Disk rows in disk-number order, above the image group.
    int index = list->topLevelItemCount();
    // Disk rows go before the image group. With disks 0 and 2 shown and disk 1 arriving, the index
    // drops to that of disk 2's row, so disk 1 lands between them.
    if (imageGroup_) index = list->indexOfTopLevelItem(imageGroup_);
    for (const auto& [disk, row] : diskRows_) {
        if (disk > record.diskNumber) {
            index = std::min(index, list->indexOfTopLevelItem(row));
        }
    }
    list->insertTopLevelItem(index, item);
    diskRows_[record.diskNumber] = item;
    SetDiskRowTexts(item, record);
    return item;
}

void CDiskPage::SetDiskRowTexts(QTreeWidgetItem* item, const VolumeRecord& record) const {
    // Disk numbers are shown from 1: disk 0 reads as the caption followed by 1.
    QString name = Msg("MSG0202") + " " + QString::number(record.diskNumber + 1);
    QString product = Text(record.diskVendor);
    if (!record.diskModel.empty())
        product += (product.isEmpty() ? "" : " ") + Text(record.diskModel);
    if (!product.isEmpty()) name += "  " + product;
    item->setText(0, name);
    item->setText(2, Size(record.diskBytes));
    item->setToolTip(0, PlainTip(Node(record.diskNode)));
}

QTreeWidgetItem* CDiskPage::AddVolumeRow(QTreeWidgetItem* parent, const VolumeRecord& record,
                                         std::vector<Row>& into) {
    auto* item = new QTreeWidgetItem();
    item->setIcon(0, ui::SkinIcon("drive_usb.png"));
    item->setSizeHint(0, QSize(0, CDiskListUI::kRowHeight));
    // Children in start order.
    int index = parent->childCount();
    for (const Row& row : into) {
        if (row.item->parent() == parent && row.record.start > record.start)
            index = std::min(index, parent->indexOfChild(row.item));
    }
    parent->insertChild(index, item);
    SetRowTexts(item, record);

    // Every volume, gap or whole-disk row gets a target of its own, bounded by the record's start
    // and length on that disk.
    ScanTarget* target = NewTarget();
    target->volume = ScanVolume{uint32_t(record.diskNumber), uint64_t(record.start),
                                uint64_t(record.length), record.letter};
    CDiskListUI::SetTarget(item, target);
    into.push_back({record, item, target});
    return item;
}

void CDiskPage::SetRowTexts(QTreeWidgetItem* item, const VolumeRecord& r) const {
    // Text from the medium is plain text in a tree row; no number stands in for a letter.
    QString name = r.imageDisk ? "#" + QString::number(r.partitionNumber) : Node(r.rootPath);
    if (r.item == VolumeItem::kGap) {
        name = (r.imageDisk ? QString() : Node(r.diskNode) + "  ") + Msg("MSG0507");
    } else if (r.item == VolumeItem::kWholeDisk) {
        name = Node(r.diskNode) + "  " + Msg("MSG0508");
    } else if (!r.label.empty()) {
        name += "  " + Text(r.label);
    }
    item->setText(0, name.trimmed());
    item->setText(1, Text(r.fileSystem));
    item->setText(2, Size(r.totalBytes));
    item->setToolTip(
        0, PlainTip(r.mounted ? Node(r.rootPath) + "  " + Text(r.mountPoint) : Node(r.rootPath)));
}

ScanTarget* CDiskPage::NewTarget() {
    // The window's list owns the target; rows keep only a raw pointer to it.
    window_.Targets().push_back(std::make_unique<ScanTarget>());
    ScanTarget* target = window_.Targets().back().get();
    target->generation = gNextGeneration++;
    return target;
}

void CDiskPage::DestroyTarget(ScanTarget* target) {
    // The window's last-scanned pointer is cleared before the unique_ptr frees the target.
    window_.ForgetTarget(target);
    auto& targets = window_.Targets();
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](const auto& t) { return t.get() == target; }),
                  targets.end());
}

void CDiskPage::RemoveRow(const Row& row) {
    DestroyTarget(row.target);  // and its engine with it
    // The row item is deleted only after its target is gone.
    delete row.item;
}

// ---- Images -------------------------------------------------------------------------------

QTreeWidgetItem* CDiskPage::LoadImage(const fs::path& path) {
    QTreeWidget* list = List();
    if (!list) return nullptr;
    std::error_code ec;
    // A FIFO or a device would block the scan worker for ever, or is not an image at all.
    const bool regular = fs::is_regular_file(path, ec);
    // file_size is asked only for regular files, and an error from either call refuses the file.
    const uint64_t bytes = regular ? fs::file_size(path, ec) : 0;
    if (!regular || ec) {
        CMessageBox::Show(CMessageBox::kInformation, &window_,
                          FormatText(Msg("MSG0509"), {Text(path.string())}));
        return nullptr;
    }
    if (!imageGroup_) {
        // Created on the first image; QTreeWidgetItem(list, ...) appends it as the last top-level
        // row.
        imageGroup_ = new QTreeWidgetItem(list, {ImageGroupText()});
        imageGroup_->setData(0, CDiskListUI::kUserDataRole, kImageGroupData);
        imageGroup_->setIcon(0, ui::SkinIcon("image_files.png"));
        imageGroup_->setSizeHint(0, QSize(0, CDiskListUI::kRowHeight));
    }
    auto* item =
        new QTreeWidgetItem(imageGroup_, {Text(path.filename().string()), QString(), Size(bytes)});
    item->setIcon(0, ui::SkinIcon("image_file.png"));
    item->setSizeHint(0, QSize(0, CDiskListUI::kRowHeight));
    item->setToolTip(0, PlainTip(Text(path.string())));
    images_.push_back({path, bytes, item});
    // Incremented before use, so the first image gets number 1001 and the second 1002.
    ++imageCounter_;

    // A whole-card image: its partitions are scanned as regions of the image entered as a disk.
    std::optional<uint32_t> disk;
    // Only an image with a partition table is registered as a disk. Its partition rows go into
    // imageParts_, which Apply never compares.
    if (!ListPartitions(path.string()).empty()) disk = DiskRegistry::Instance().RegisterImage(path);
    std::vector<VolumeRecord> parts;
    if (disk) parts = DiskEnumerator::EnumerateDisk(*disk);
    // If the registered disk yields no records, the code falls back to treating the file as one
    // plain image target.
    if (!parts.empty()) {
        for (const VolumeRecord& r : parts) AddVolumeRow(item, r, imageParts_);
        item->setExpanded(true);
    } else {
        ScanTarget* target = NewTarget();
        target->imagePath = path;
        target->imageNumber = imageCounter_;
        CDiskListUI::SetTarget(item, target);
    }
    imageGroup_->setExpanded(true);
    list->setCurrentItem(item);
    return item;
}

// ---- Selection and labels -----------------------------------------------------------------

std::vector<ScanTarget*> CDiskPage::TargetsOf(const QTreeWidgetItem* row) {
    std::vector<ScanTarget*> targets;
    // A null row has no targets.
    if (!row) return targets;
    if (row->childCount() == 0) {
        if (ScanTarget* t = CDiskListUI::TargetOf(row)) targets.push_back(t);
        return targets;
    }
    // Goes one level down only: it collects the children's own targets, never the grandchildren's.
    for (int i = 0; i < row->childCount(); ++i)
        if (ScanTarget* t = CDiskListUI::TargetOf(row->child(i))) targets.push_back(t);
    return targets;
}

std::vector<ScanTarget*> CDiskPage::SelectedTargets() const {
    QTreeWidget* list = List();
    return list ? TargetsOf(list->currentItem()) : std::vector<ScanTarget*>{};
}

const CDiskPage::Row* CDiskPage::RowOf(const QTreeWidgetItem* item) const {
    // A linear search through both disk rows and image partition rows.
    for (const auto* rows : {&rows_, &imageParts_})
        for (const Row& row : *rows)
            if (row.item == item) return &row;
    return nullptr;
}

const CDiskPage::ImageRow* CDiskPage::ImageRowOf(const QTreeWidgetItem* item) const {
    for (const ImageRow& image : images_)
        if (image.item == item) return &image;
    return nullptr;
}

void CDiskPage::ShowLabels(const QStringList& texts) {
    // Exactly six labels: missing texts blank the rest, and any texts beyond six are ignored.
    for (int i = 0; i < 6; ++i) {
        const QString name = QString("Label%1").arg(i + 1);
        const QString text = i < texts.size() ? texts[i] : QString();
        window_.SetText(name, text);  // plain text: a label from the medium is not markup
        window_.SetToolTip(name, PlainTip(text));
    }
}

void CDiskPage::OnItemSelect() {
    QTreeWidget* list = List();
    QTreeWidgetItem* item = list ? list->currentItem() : nullptr;
    if (const ImageRow* image = ImageRowOf(item)) {
        // An image row counts as chosen only when TargetsOf finds a target for it, its own or its
        // partitions'.
        targetChosen_ = !TargetsOf(item).empty();
        ShowLabels({Msg("MSG0209") + " " + Text(image->path.string()),
                    Msg("MSG0210") + " " + Size(image->bytes)});
        return;
    }
    const Row* row = RowOf(item);
    if (!row) return;  // a disk or group row changes nothing here
    targetChosen_ = true;
    const VolumeRecord& r = row->record;
    // The em dash marks unknown values.
    const QString dash = QString::fromUtf8("\u2014");
    QString volume =
        Msg("MSG0203") + " " + Node(r.item == VolumeItem::kVolume ? r.rootPath : r.diskNode);
    // A partition of a whole-card image: the image's name and the partition's number.
    if (r.imageDisk) {
        volume = Msg("MSG0203") + " " + Text(fs::path(r.diskNode).filename().string());
        // Partition number 0 is not shown.
        if (r.partitionNumber > 0) volume += "  #" + QString::number(r.partitionNumber);
    }
    if (r.mounted) volume += "  (" + Text(r.mountPoint) + ")";
    // With no label, only the caption is shown.
    ShowLabels({volume, r.label.empty() ? Msg("MSG0204") : Msg("MSG0204") + " " + Text(r.label),
                Msg("MSG0205") + " " + (r.fileSystem.empty() ? dash : Text(r.fileSystem)),
                Msg("MSG0206") + " " + Size(r.totalBytes),
                Msg("MSG0207") + " " + (SpaceKnown(r) ? Size(r.usedBytes) : dash),
                Msg("MSG0208") + " " + (SpaceKnown(r) ? Size(r.freeBytes) : dash)});
}

QString CDiskPage::ImageGroupText() {
    const QString t =
        CLanguageManager::Text(CLanguageManager::Instance().Section("MainWnd"), "DiskImageGroup");
    // English text when the language section lacks the key.
    return t.isEmpty() ? QString("Image File") : t;
}

void CDiskPage::Language() {
    const TextTable texts = CLanguageManager::Instance().Section("MainWnd");
    auto text = [&](const char* key, const char* fallback) {
        const QString t = CLanguageManager::Text(texts, key);
        return t.isEmpty() ? QString(fallback) : t;
    };
    if (QTreeWidget* list = List())
        list->setHeaderLabels({text("DiskMediaName", "Media Name"), text("DiskType", "Type"),
                               text("DiskSize", "Size")});
    if (imageGroup_) imageGroup_->setText(0, ImageGroupText());
    for (const auto* rows : {&rows_, &imageParts_})
        for (const Row& row : *rows) SetRowTexts(row.item, row.record);
    // Disk rows are reached through their volumes, so a disk with several rows is rewritten
    // several times.
    for (const Row& row : rows_)
        if (auto it = diskRows_.find(row.record.diskNumber); it != diskRows_.end())
            SetDiskRowTexts(it->second, row.record);
}

// ---- Engines and access -------------------------------------------------------------------

IFileRecoveryParse* CDiskPage::EngineFor(uint16_t sourceId, uint64_t generation) const {
    ScanTarget* target = TargetFor(sourceId);
    // A result found with generation 5 whose card was swapped for one given generation 9 gets null
    // here, even when the source id matches.
    return target && target->generation == generation ? target->engine.get() : nullptr;
}

ScanTarget* CDiskPage::TargetFor(uint16_t sourceId) const {
    // The first match is returned; empty slots are skipped.
    for (const auto& t : window_.Targets())
        if (t && t->SourceId() == sourceId) return t.get();
    return nullptr;
}

bool CDiskPage::IsGap(const ScanTarget* target) const {
    // Only rows in rows_ and imageParts_ can be gaps; a whole-file image target gives false.
    for (const auto* rows : {&rows_, &imageParts_})
        for (const Row& row : *rows)
            if (row.target == target) return row.record.item == VolumeItem::kGap;
    return false;
}

bool CDiskPage::EnsureReadable(const std::vector<ScanTarget*>& targets) {
    std::set<uint32_t> asked;
    for (const ScanTarget* t : targets) {
        // Image files are skipped (they have no volume), and each disk is asked only once even
        // when it has several selected volumes.
        if (!t || !t->volume || !asked.insert(t->volume->diskNumber).second) continue;
        if (EnsureDiskReadable(t->volume->diskNumber)) continue;
        auto disk = DiskRegistry::Instance().Find(t->volume->diskNumber);
        const QString node = disk ? Node(disk->deviceNode.string()) : QString();
        // Stops at the first disk that cannot be opened; the node is empty if the registry does
        // not know the disk.
        CMessageBox::Show(CMessageBox::kError, &window_, FormatText(Msg("MSG0506"), {node}));
        return false;
    }
    return true;
}

}  // namespace keldrin
