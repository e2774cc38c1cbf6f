// The document previewers: the text of a word-processing document, the top-left cells of a
// sheet, the shape texts of the first slides, the first page of a PDF as a picture and the
// listing of an archive. The program reads none of these formats itself: LibreOffice (headless,
// with a private profile that forbids macros and, where the system allows, without network) and
// the launchers "tool" and "Extract" beside the program do, each in a fresh private folder and
// within a time limit. Runs on the preview preparation worker.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "preview/WorkFolder.h"

namespace keldrin {

class IDocumentView {
public:
    virtual ~IDocumentView() = default;
    // 0 with the text appended to out (the PDF previewer writes a picture instead), or an error
    // code; kCancelCode when the cancel flag stopped it.
    virtual int32_t GetPreview(const std::filesystem::path& path, QString& out) = 0;
    // Set by the preparation window: once true, a running tool is ended.
    void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

protected:
    const std::atomic<bool>* cancel_ = nullptr;
};

// By the lower-case extension without the dot; null when no previewer takes it.
std::unique_ptr<IDocumentView> CreateDocumentView(const std::string& extension);

// The first 2048 characters of a word-processing document.
class CWord : public IDocumentView {
public:
    static constexpr int kCharacters = 2048;
    int32_t GetPreview(const std::filesystem::path& path, QString& out) override;
};

// The cell texts of at most 10 x 10 cells from the top left of the first sheet, one after
// another.
class CExcel : public IDocumentView {
public:
    static constexpr int kRows = 10;
    static constexpr int kColumns = 10;
    int32_t GetPreview(const std::filesystem::path& path, QString& out) override;
};

// The texts of the shapes on slides 1 to 20, each followed by a line feed.
class CPPT : public IDocumentView {
public:
    static constexpr int kSlides = 20;
    int32_t GetPreview(const std::filesystem::path& path, QString& out) override;
};

// The first page as a PNG picture in the previewer's private folder, which lives as long as the
// previewer; out stays empty.
class CPDF : public IDocumentView {
public:
    int32_t GetPreview(const std::filesystem::path& path, QString& out) override;
    const std::filesystem::path& PicturePath() const { return picture_; }

private:
    CWorkFolder folder_;
    std::filesystem::path picture_;
};

// The archive listing from the first line of 19 hyphens on.
class CZIP : public IDocumentView {
public:
    int32_t GetPreview(const std::filesystem::path& path, QString& out) override;
};

// One LibreOffice conversion of input into work/out/document.<outExtension> with the filter;
// 0 when a non-empty output file appeared (soffice exits 0 on failure too).
int32_t ConvertWithLibreOffice(const std::filesystem::path& input, const std::string& filter,
                               const std::string& outExtension, const std::filesystem::path& work,
                               const std::atomic<bool>* cancel, std::filesystem::path* output);

// Parses comma-separated values (quotes doubled inside quoted fields) into rows of cells.
std::vector<std::vector<QString>> ParseCsv(const QString& text);

}  // namespace keldrin
