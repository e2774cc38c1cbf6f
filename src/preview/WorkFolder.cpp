/*
 * Makes and removes each preview's private folder, and keeps the launcher folder, which a test may
 * replace, behind a mutex.
 */
#include "preview/WorkFolder.h"

#include <stdlib.h>

#include <mutex>
#include <string>

#include "platform/AppPaths.h"

namespace keldrin {
namespace {

std::mutex launcherMutex;
std::filesystem::path launcherOverride;

}  // namespace

CWorkFolder::CWorkFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "keldrin-preview-XXXXXX").string();
    // mkdtemp rewrites the X's in place; on failure path_ stays empty, Ok is false and the
    // destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

CWorkFolder::~CWorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path LauncherFolder() {
    std::lock_guard<std::mutex> guard(launcherMutex);
    return launcherOverride.empty() ? ProgramFolder() : launcherOverride;
}

void SetLauncherFolderForTesting(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> guard(launcherMutex);
    launcherOverride = folder;
}

}  // namespace keldrin
