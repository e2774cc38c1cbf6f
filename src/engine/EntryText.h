// How sizes and times of found files are written, shared by the command line and the desktop
// program so both show the same text for the same entry.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ScanEntry.h"

namespace keldrin {

// "%.2f" with " TB", " GB", " MB", " KB" at powers of 1024, or "%llu Bytes" below 1024.
std::string SizeText(uint64_t bytes);

// A file time (100 ns units since 1601) as "%d-%d-%d %02d:%02d:%02d" in local time. utc says the
// value counts UTC (NTFS); otherwise it is already the wall-clock time it was stored as (FAT).
// Empty for 0.
std::string DateText(uint64_t fileTime, bool utc);

// NTFS engines store UTC; every other engine stores the medium's local wall-clock time.
bool EntryTimesAreUtc(const ScanEntry& entry);
// One of the entry's own times (created, modified, accessed) as DateText.
std::string EntryDateText(const ScanEntry& entry, uint64_t fileTime);

}  // namespace keldrin
