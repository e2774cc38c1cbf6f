// The profile files: "config.ini" and the language file it names, read with the profile rules.
// Input: config.ini, a zero byte, then the language file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>

#include "FuzzMedium.h"
#include "app/LanguageManager.h"
#include "app/ProfileFile.h"

using namespace keldrin;

namespace {

// Loops because write may take fewer bytes than asked; a failed open or write leaves the file
// missing or short without reporting it.
void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path program = fuzz::UseScratchHome() / "program";
    const std::filesystem::path user = fuzz::UseScratchHome() / "user";
    std::error_code ec;
    // Both folders are emptied first so nothing from the previous input is read as part of this
    // one.
    std::filesystem::remove_all(program, ec);
    std::filesystem::remove_all(user, ec);
    std::filesystem::create_directories(program / "Languages", ec);
    std::filesystem::create_directories(user, ec);

    // Everything before the first zero byte is config.ini and everything after it the language
    // file; with no zero byte the whole input is config.ini and the language file is empty.
    // Example: size 10 with a zero at index 4 gives 4 and 5 bytes.
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t configSize = split ? size_t(split - data) : size;
    const uint8_t* language = split ? split + 1 : data + size;
    const size_t languageSize = size - configSize - (split ? 1 : 0);
    WriteFile(program / "config.ini", data, configSize);

    CProfileFile profile;
    profile.Load(program / "config.ini");
    for (const QString& name : profile.SectionNames()) {
        if (const CProfileFile::Section* section = profile.FindSection(name)) {
            for (const CProfileFile::Line& line : section->lines) {
                // Each value is read back with a limit of 63, and the check holds the returned
                // string to that length.
                const QString value = profile.GetString(name, line.key, {}, 63);
                KELDRIN_FUZZ_CHECK(value.size() <= 63);
                profile.Contains(name, line.key);
            }
        }
    }

    CLanguageManager manager({program, user});
    manager.Load();
    // The language file the configuration names gets the rest of the input, when it names one
    // inside the Languages folder.
    const std::filesystem::path file = manager.LanguageFile();
    // The named file is written only when it normalises to a path inside Languages whose first
    // component is not '..', so a configuration cannot direct the write elsewhere in the scratch
    // home.
    const std::filesystem::path relative =
        file.lexically_normal().lexically_relative((program / "Languages").lexically_normal());
    if (!file.empty() && !relative.empty() && *relative.begin() != ".." &&
        relative.begin()->string().find('/') == std::string::npos) {
        WriteFile(file, language, languageSize);
        manager.Reload();
        manager.Message("MSG0001");
        manager.Section("MainWnd");
        for (const auto& entry : manager.Languages()) manager.Section(entry.first);
    }
    return 0;
}
