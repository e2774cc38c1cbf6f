// The image window: a modal progress window whose worker copies a disk, a partition or a gap into
// an image file (storage/ImageCopier.h), showing the destination, percent, sectors settled of
// the total with the unreadable ones, and time left. Closes with 1 (image complete, perhaps with
// unreadable sectors), 2 (cancelled; the copy can be continued) or 3 (failed; FailureText says
// why). Escape does nothing; "cancelbtn" and "closebtn" ask MSG0306 first.
//
// Threads: as every progress window (app/windows/ProgressWnd.h): the copier's progress callback
// takes the window's lock, so the copy pauses while the Cancel question is up, and posts its
// texts to the interface thread without waiting for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/LanguageManager.h"
#include "app/windows/ProgressWnd.h"
#include "storage/ImageSource.h"

namespace keldrin {

// What to copy: a region of a disk of the registry, or the whole disk by its flag.
struct ImageSourceArea {
    uint32_t diskNumber = 0;
    uint64_t startSector = 0;
    uint64_t sectorCount = 0;
    bool wholeDisk = false;
};

class CCreateImageProcessWnd : public CProgressWnd {
    Q_OBJECT
public:
    static constexpr const char* kWindowClass = "UICreateImageProcessWnd";
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 250;
    static constexpr int kResultComplete = 1;
    static constexpr int kResultCancelled = 2;
    static constexpr int kResultFailed = 3;

    CCreateImageProcessWnd();
    ~CCreateImageProcessWnd() override;

    void SetDestination(const std::filesystem::path& path) { destination_ = path; }
    void SetSource(const ImageSourceArea& area) { area_ = area; }
    // Start over: an existing image is emptied and its map dropped (the user agreed to replace it).
    void SetRestart(bool restart) { restart_ = restart; }
    // Copies from this source instead of opening the area (tests, screenshots).
    void SetSourceForTesting(std::unique_ptr<ImageSectorSource> source) {
        testSource_ = std::move(source);
    }
    QString WindowClassName() const override { return kWindowClass; }

    // After the window closed.
    int32_t CopyResult() const { return copyResult_; }
    uint64_t UnreadableSectors() const { return unreadable_; }
    const std::filesystem::path& MapPath() const { return mapPath_; }
    const QString& FailureText() const { return failure_; }

    // The copier's progress report (context: the window).
    static int32_t ProgressCallback(void* context, int32_t percent, uint64_t sectorsDone,
                                    uint64_t sectorsTotal, int32_t secondsLeft,
                                    uint64_t sectorsUnreadable);

protected:
    void OnInitialise() override;
    void OnWindowInit() override;
    QString CancelQuestion() const override { return Msg("MSG0306"); }
    bool KeyFilter(QKeyEvent* event) override;

private:
    void RunWorker();
    int32_t Report(int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft,
                   uint64_t unreadable);
    QString Msg(const char* key) const { return CLanguageManager::Text(messages_, key); }

    std::filesystem::path destination_;
    ImageSourceArea area_;
    bool restart_ = false;
    std::unique_ptr<ImageSectorSource> testSource_;
    TextTable messages_;

    // Written by the worker before it finishes, read after the window closed.
    int32_t copyResult_ = 0;
    uint64_t unreadable_ = 0;
    std::filesystem::path mapPath_;
    QString failure_;
};

}  // namespace keldrin
