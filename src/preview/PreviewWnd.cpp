/*
 * Builds and tears down one preview's result: the zero-filled buffer of kCapacity bytes, the
 * sorting of the entry by its extension, and helpers that read an entry's name and the first bytes
 * of a file.
 */
#include "preview/PreviewWnd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/PreviewTypes.h"
#include "platform/Text.h"

namespace keldrin {

CPreviewWnd::CPreviewWnd() : memory_(static_cast<uint8_t*>(std::calloc(kCapacity, 1))) {
    // When the allocation fails, capacity and byteCount drop to 0, so the buffer reports no room
    // at all.
    if (!memory_) capacity = byteCount = 0;
}

CPreviewWnd::~CPreviewWnd() {
    if (!tempPath.empty() && !media) ::unlink(tempPath.c_str());
}

void CPreviewWnd::Classify() {
    // Every flag and the previewer are reset first, so a name without an extension leaves the
    // object with no kind and no previewer.
    media = audio = document = pdf = false;
    viewer.reset();
    const std::string name = PreviewEntryName(entry);
    if (name.find('.') == std::string::npos) return;
    const std::string extension = AsciiLower(ExtensionOf(name));
    if (extension.empty()) return;
    // A song sets media as well, so the destructor keeps its file just as it keeps a video's.
    if (ExtensionInList(extension, kAudioTypes)) audio = media = true;
    if (ExtensionInList(extension, kVideoTypes)) media = true;
    if (ExtensionInList(extension, kPreviewDocumentTypes)) document = true;
    if (document) {
        pdf = extension == "pdf";
        viewer = CreateDocumentView(extension);
    }
}

std::string PreviewEntryName(const ScanEntry& entry) {
    return std::string(entry.name, strnlen(entry.name, sizeof(entry.name)));
}

std::vector<uint8_t> FileHead(const std::filesystem::path& path) {
    std::vector<uint8_t> head(kFileHeadBytes, 0);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return head;
    size_t got = 0;
    // Short reads are continued until 8192 bytes or end of file; a 3000-byte file gives a
    // 3000-byte head.
    while (got < head.size()) {
        const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

}  // namespace keldrin
