// The desktop tests run under the offscreen platform with the program's skin and controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/views/Controls.h"
#include "engine/ScanLogCatalogue.h"
#include "ui/Skin.h"

int main(int argc, char** argv) {
    // Scan logs, per-user configuration and the instance lock of the tests stay in a folder of
    // their own.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "keldrin-ui-tests-XXXXXX").string();
    const std::string base = mkdtemp(pattern.data()) ? pattern : std::string();
    if (!base.empty())
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
            setenv(name, (base + "/" + name).c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    keldrin::ui::ApplySkin(app);
    keldrin::RegisterViewControls();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The catalogue lets go of its lock file before the folder goes.
    keldrin::ScanLogCatalogue::ResetForTesting();
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
    return result;
}
