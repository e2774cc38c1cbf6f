// A fresh private folder (mode 0700, made by mkdtemp) for what one preview's tools write, removed
// with everything in it when the object goes. Tool outputs never use fixed names in shared
// folders.
#pragma once

#include <filesystem>

namespace keldrin {

class CWorkFolder {
public:
    CWorkFolder();
    ~CWorkFolder();
    CWorkFolder(const CWorkFolder&) = delete;
    CWorkFolder& operator=(const CWorkFolder&) = delete;
    bool Ok() const { return !path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder of the launchers "Player", "Player1", "tool" and "Extract": the program folder,
// unless a test placed its own.
std::filesystem::path LauncherFolder();
void SetLauncherFolderForTesting(const std::filesystem::path& folder);

}  // namespace keldrin
