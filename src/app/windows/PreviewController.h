// The preview of the selected result row: it starts once the selection has settled (arrow keys
// through the list open no window per row), runs the preparation window, and shows the result in
// the pane "PreviewEdit" (a picture, a document's text, a PDF's first page, a raw dump) or hands
// a song or a video to its player. Owns the players and ends them at the next preview and when
// it goes. Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/IFileRecoveryParse.h"
#include "preview/Players.h"
#include "preview/PreviewWnd.h"
#include "ui/RichEditUI.h"

namespace keldrin {

class CPreviewController : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 250;
    // The most of a memory preview shown as raw text; more would freeze the pane.
    static constexpr size_t kMaxDumpBytes = 64 * 1024;
    static constexpr int kNoticeLineSpacing = 1005;  // twips

    // The engine that holds an entry now (by its source id); null when none does.
    using EngineLookup = std::function<IFileRecoveryParse*(const ScanEntry&)>;

    CPreviewController(QWidget* owner, ui::CRichEditUI* pane, EngineLookup lookup);
    // Ends the players, empties the pane and deletes the last preview file and the media file.
    ~CPreviewController() override;

    // A file row was selected; automatic = chosen by the program (the first row after a load),
    // which never starts a player.
    void Select(const ScanEntry& entry, bool automatic);
    // The selection left the file rows: a pending preview is dropped.
    void Drop();
    // Nothing is selected any more (the file was filtered away or its list changed): a pending
    // preview is dropped, the pane emptied and the players of the last file ended.
    void Clear();
    // Prepares and shows the entry now; the preparation window's result (0 when nothing ran).
    int PreviewNow(const ScanEntry& entry, bool automatic);
    // True while a preparation window is up.
    bool Busy() const { return busy_; }

    // Made when a preparation starts and dropped when it ends (the main window holds the disk
    // list's refreshes with it, so no engine goes while the worker uses it).
    void SetBusyHook(std::function<std::shared_ptr<void>()> hook) { busyHook_ = std::move(hook); }
    // Selections made while set are the program's own (the first row after a load).
    void SetAutomatic(bool automatic) { automatic_ = automatic; }
    bool Automatic() const { return automatic_; }

    CPlayers& Players() { return players_; }
    ui::CRichEditUI* Pane() const { return pane_; }
    // The last non-media file shown (deleted when the controller goes).
    const std::filesystem::path& PreviewPath() const { return previewPath_; }

    // The pane operations.
    static void ShowPicture(ui::CRichEditUI* pane, const std::filesystem::path& path,
                            const QString& failureText);
    static void ShowDump(ui::CRichEditUI* pane, const uint8_t* bytes, size_t count);
    // "MSG0907" with the system's text of the extraction's error, centred; all of it in sight
    // in a pane a few lines high.
    static void ShowFailure(ui::CRichEditUI* pane, int32_t error);

signals:
    // The video player ended or went quiet before it started playing ("MSG1207" was shown).
    void VideoNotStarted();

private:
    void Show(CPreviewWnd& r, bool automatic);

    QPointer<QWidget> owner_;
    QPointer<ui::CRichEditUI> pane_;
    EngineLookup lookup_;
    CPlayers players_;
    QTimer settle_;
    ScanEntry pending_{};
    bool pendingAutomatic_ = false;
    bool busy_ = false;
    bool automatic_ = false;
    std::function<std::shared_ptr<void>()> busyHook_;
    std::filesystem::path previewPath_;
};

}  // namespace keldrin
