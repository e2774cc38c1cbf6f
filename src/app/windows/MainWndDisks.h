// The disk side of the main window: the rows of "DiskList" (removable disks with their volumes,
// gaps and whole-disk items, and loaded image files under "Image File"), following plug and
// unplug, the details labels "Label1" to "Label6", "BtnLoadImage", read access through the
// system's disk service before a scan, and the lookup from a found entry's source id to the
// engine that found it. The targets themselves live in the window's target list.
//
// Refreshes: every device event restarts a debounce timer on "PartitionListBar"; when it fires,
// the disks are enumerated on a worker thread and the result is compared with the rows shown
// (disk, diskseq, start, length, file-system UUID): rows that went are removed with their
// targets and engines, new ones added, unchanged ones keep their targets. A refresh never runs
// while a RefreshHold lives (a modal scan, search, recovery, preview or imaging window): it waits
// until the last hold goes. Interface thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/windows/DeviceWatcher.h"
#include "app/windows/ScanTarget.h"
#include "storage/DiskEnumerator.h"
#include "ui/Notify.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace keldrin {

class CMainWnd;

class CDiskPage : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshDelayMs = 5000;
    static constexpr uint16_t kImageCounterStart = 1000;
    static constexpr int kRetryMs = 300;  // how often a held refresh looks again

    explicit CDiskPage(CMainWnd& window);
    ~CDiskPage() override;

    // The disk side's notifications (the "PartitionListBar" timers, "itemselect" and the double
    // click on "DiskList", "BtnLoadImage"); true when handled.
    bool Notify(ui::TNotifyUI& msg);
    // At "windowinit": the first enumeration and the watch for device changes.
    void Start();
    // Rewrites the rows' and labels' texts in the current language.
    void Language();
    // The image group row's text in the current language.
    static QString ImageGroupText();

    // The targets a row stands for: its own, or those of all its child rows in row order.
    static std::vector<ScanTarget*> TargetsOf(const QTreeWidgetItem* row);
    // The selected row's targets (empty when nothing is selected).
    std::vector<ScanTarget*> SelectedTargets() const;
    // Set when a row with a target is selected.
    bool TargetChosen() const { return targetChosen_; }

    // Adds an image file under "Image File" (numbered from 1001; an image with a partition table
    // shows its partitions and gaps as child rows, as a card in a reader does) and selects it.
    // Only regular files: anything else is refused with a message. The image's row, or null.
    QTreeWidgetItem* LoadImage(const std::filesystem::path& path);

    // The engine of the target with this source id (a volume's number or an image's number), as
    // long as that target still exists with this generation; null once it is gone or replaced.
    IFileRecoveryParse* EngineFor(uint16_t sourceId, uint64_t generation) const;
    // The live target with this source id, or null.
    ScanTarget* TargetFor(uint16_t sourceId) const;
    // True for the target of an unallocated gap (no file system for a quick scan to read).
    bool IsGap(const ScanTarget* target) const;

    // Keeps the list as it is while it lives; a refresh asked for meanwhile runs when the last
    // hold goes.
    class RefreshHold {
    public:
        RefreshHold() = default;
        explicit RefreshHold(CDiskPage* page);
        RefreshHold(RefreshHold&& other) noexcept;
        RefreshHold& operator=(RefreshHold&& other) noexcept;
        ~RefreshHold();

    private:
        CDiskPage* page_ = nullptr;
    };
    [[nodiscard]] RefreshHold HoldRefresh() { return RefreshHold(this); }
    bool RefreshHeld() const { return Held(); }

    // Before a scan: read access to the targets' disks, through the disk service where the user
    // may not open them. False after a message naming the device that could not be opened.
    bool EnsureReadable(const std::vector<ScanTarget*>& targets);

    // A device event: restarts the debounce timer (0 arrival, 1 removal).
    void OnDeviceEvent(CDeviceWatcher::Event event);
    CDeviceWatcher& Watcher() { return watcher_; }
    void SetRefreshDelay(int ms) { delayMs_ = ms; }
    // Enumerates now (off the interface thread) and applies the result when it comes.
    void Refresh();
    // Refreshes applied so far, and whether an enumeration is under way.
    int RefreshCount() const { return refreshCount_; }
    bool Busy() const { return running_; }

signals:
    // Targets whose rows went, with their engines: results found by them must be dropped.
    void TargetsRemoved(const QList<quint16>& sourceIds);
    void Refreshed();

private:
    struct Row {
        VolumeRecord record;
        QTreeWidgetItem* item = nullptr;
        ScanTarget* target = nullptr;
    };
    struct ImageRow {
        std::filesystem::path path;
        uint64_t bytes = 0;
        QTreeWidgetItem* item = nullptr;
    };

    QTreeWidget* List() const;
    void Apply(const std::vector<VolumeRecord>& records);
    QTreeWidgetItem* DiskRow(const VolumeRecord& record);
    QTreeWidgetItem* AddVolumeRow(QTreeWidgetItem* parent, const VolumeRecord& record,
                                  std::vector<Row>& into);
    void SetRowTexts(QTreeWidgetItem* item, const VolumeRecord& record) const;
    void SetDiskRowTexts(QTreeWidgetItem* item, const VolumeRecord& record) const;
    void RemoveRow(const Row& row);
    ScanTarget* NewTarget();
    void DestroyTarget(ScanTarget* target);
    void OnItemSelect();
    void ShowLabels(const QStringList& texts);
    const Row* RowOf(const QTreeWidgetItem* item) const;
    const ImageRow* ImageRowOf(const QTreeWidgetItem* item) const;
    void Release();
    bool Held() const;
    void RetryWhenFree();
    void JoinWorker();

    CMainWnd& window_;
    CDeviceWatcher watcher_;
    std::vector<Row> rows_;        // volume, gap and whole-disk rows of disks
    std::vector<Row> imageParts_;  // partition rows of images
    std::vector<ImageRow> images_;
    std::map<int32_t, QTreeWidgetItem*> diskRows_;
    QTreeWidgetItem* imageGroup_ = nullptr;
    uint16_t imageCounter_ = kImageCounterStart;
    bool targetChosen_ = false;
    int holds_ = 0;
    bool pending_ = false;  // a refresh waits for the holds to go
    bool running_ = false;
    bool again_ = false;  // events came while the worker ran: its result is stale
    int refreshCount_ = 0;
    int delayMs_ = kRefreshDelayMs;
    std::thread worker_;
};

}  // namespace keldrin
