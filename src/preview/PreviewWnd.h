// The result of one preview preparation: the file the engine extracted into (or the bytes it
// placed in memory), the kind of file, and what its document previewer made of it. The main
// window makes one per preview and discards it once the result is shown.
#pragma once

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/ScanEntry.h"
#include "preview/DocumentView.h"

namespace keldrin {

class CPreviewWnd {
public:
    static constexpr uint32_t kCapacity = 0x1400000;  // 20 MiB

    CPreviewWnd();
    // Deletes a temporary file that is not a song or a video (a player may still read those).
    ~CPreviewWnd();
    CPreviewWnd(const CPreviewWnd&) = delete;
    CPreviewWnd& operator=(const CPreviewWnd&) = delete;

    // Sets the media, audio, document and pdf flags from the entry's extension and makes the
    // previewer of a document.
    void Classify();

    std::string tempPath;  // empty when the data went into memory
    uint8_t* Memory() { return memory_.get(); }
    const uint8_t* Memory() const { return memory_.get(); }
    uint32_t capacity = kCapacity;
    uint32_t byteCount = kCapacity;
    ScanEntry entry{};
    bool media = false;
    bool audio = false;
    bool document = false;
    bool pdf = false;
    std::unique_ptr<IDocumentView> viewer;

    // Filled by the preparation worker after the extraction: the previewer's result (-1: not
    // run), its text and, for a PDF, the picture of the first page.
    int32_t extractResult = 0;
    int32_t viewResult = -1;
    QString viewText;
    std::string picturePath;

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> memory_;  // zero-filled; pages are only touched when used
};

// The entry's name: its field up to the first zero byte.
std::string PreviewEntryName(const ScanEntry& entry);

// Up to the first 8192 bytes of a file (8192 zero bytes when it cannot be opened).
std::vector<uint8_t> FileHead(const std::filesystem::path& path);
inline constexpr size_t kFileHeadBytes = 8192;

}  // namespace keldrin
