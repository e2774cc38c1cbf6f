// The deep mode's part of scan, list and recover (cli/DeepCommands.cpp).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/Commands.h"
#include "cli/Source.h"
#include "engine/IFileRecoveryParse.h"

namespace keldrin::cli {

// Runs the deep scan of one region on the factory's deep engine: --restart and --whole applied,
// an earlier scan continued, progress shown. An exit status: kExitCancelled after Ctrl-C (the
// position is recorded and said), kExitPartly when the device went away, kExitFailed on failure.
int ScanDeepRegion(IFileRecoveryParse& engine, const Region& region, const ScanOptions& options);
// Files by origin, whether the whole region was read, unreadable sectors and the log folder.
void PrintDeepSummary(IFileRecoveryParse& engine, const std::vector<ScanEntry>& files);
// The device sector where the entry's data begins; UINT64_MAX when unknown.
uint64_t FirstSectorOf(IFileRecoveryParse& engine, const ScanEntry& entry, uint32_t sectorBytes);
const char* EntryOriginName(uint32_t origin);

// --only REGION:ORIGIN:ID items.
using OnlyItem = std::tuple<std::string, uint32_t, uint32_t>;
bool ParseOnly(const std::vector<std::string>& items, std::set<OnlyItem>* out, std::string* error);

}  // namespace keldrin::cli
