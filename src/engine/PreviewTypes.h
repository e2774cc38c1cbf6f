// The list by which preview extraction writes a document or archive into a file of its own name
// and the preview picks a document previewer. Audio, video and pictures use the type lists of the
// scan store.
#pragma once

#include "engine/ScanStore.h"

namespace keldrin {

extern const char* const kPreviewDocumentTypes;

}  // namespace keldrin
