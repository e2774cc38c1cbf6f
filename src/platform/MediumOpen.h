// The one way the program opens a medium it scans: a disk or partition node, an image file, or an
// image entered as a disk. Every reader of a medium (sector devices, the image copier's source,
// file-system probes, partition tables, the flush before a raw read) opens it here, so a medium
// is never opened with write access, whatever a caller asks for.
#pragma once

#include <filesystem>

namespace keldrin {

// Opens path with O_RDONLY | O_CLOEXEC plus extraFlags, repeating on EINTR. extraFlags may hold
// only O_DIRECT, O_NONBLOCK, O_NOFOLLOW, O_NOATIME and O_LARGEFILE: any other flag (a write or
// create flag, O_TRUNC, O_APPEND, O_EXCL, O_PATH, ...) is refused with EINVAL and nothing is
// opened. Returns the descriptor (the caller closes it) or -1 with errno set. Thread-safe.
int OpenMediumReadOnly(const std::filesystem::path& path, int extraFlags = 0);

// The extra flags OpenMediumReadOnly accepts.
int MediumOpenAllowedFlags();

// For tests that watch the system's opens: true while this thread is inside OpenMediumReadOnly.
bool InsideMediumOpen();

}  // namespace keldrin
