// Renders the image window in the middle of a copy with unreadable sectors counted, in English
// and (under OUTPUT_FOLDER/de) in German.
// Usage: keldrin-image-screenshots OUTPUT_FOLDER (under Xvfb, or with the offscreen platform).
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <filesystem>

#include "../ImageTestSource.h"
#include "../UiTestSupport.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "app/LanguageManager.h"
#include "app/ProfileFile.h"
#include "app/views/Controls.h"
#include "app/windows/CreateImageProcessWnd.h"
#include "ui/Skin.h"

using namespace keldrin;

static bool RenderImageWindow(const QString& out) {
    QWidget owner;
    owner.resize(900, 600);
    owner.show();
    test::TempDir dir;
    // The copy holds at its first single-sector read; the window then shows a report of a 16 GB
    // card 42% through, with three sectors found unreadable, as the copier sends it.
    test::CImageTestSource::Gate gate;
    gate.holdAtSectorRead = 1;
    CCreateImageProcessWnd window;
    // A relative destination inside the temporary folder, so no path of this machine shows.
    std::filesystem::current_path(dir.path());
    std::filesystem::create_directories("Card images");
    window.SetDestination("Card images/7 (FAT32, 14.90 GB).img");
    window.SetSourceForTesting(std::make_unique<test::CImageTestSource>(
        test::PseudoRandomBytes(1u << 20, 3), std::set<uint64_t>{5}, &gate));
    window.Create(&owner, CCreateImageProcessWnd::kWidth, CCreateImageProcessWnd::kHeight);
    window.show();
    test::WaitFor([&] { return gate.Held(); });
    CCreateImageProcessWnd::ProgressCallback(&window, 42, 13127680, 31256576, 754, 3);
    test::WaitFor([&] { return window.Text("percent").endsWith("42%"); });
    QTest::qWait(100);
    const QString path = out + "/image-window.png";
    std::filesystem::create_directories(out.toStdString());
    const bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    // Let the copy end quietly: the window's Cancel flag stops it at its next report.
    gate.Release();
    return ok;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 64;
    }
    const QString out = argv[1];
    ui::ApplySkin(app);
    RegisterViewControls();
    // Each language is chosen in the per-user configuration (which an earlier run may have left
    // on German), so the program's own config.ini stays as it is.
    CLanguageManager& language = CLanguageManager::Instance();
    std::filesystem::create_directories(language.UserConfigPath().parent_path());
    bool ok = true;
    for (const auto& [name, folder] : {std::pair<QString, QString>{"English", out},
                                       std::pair<QString, QString>{"German", out + "/de"}}) {
        if (!CProfileFile::WriteString(language.UserConfigPath(), "DefaultLanguage", "Default",
                                       name))
            return 1;
        language.Load();
        ok &= language.CurrentLanguage() == name && RenderImageWindow(folder);
    }
    return ok ? 0 : 1;
}
