// Renders the disk page over a fake device tree: a card reader holding a card of two unmounted
// partitions with unallocated space between them, and two loaded images (one a whole-card image
// with its partitions), in English and (under OUTPUT_FOLDER/de) in German.
// Usage: keldrin-disk-screenshots OUTPUT_FOLDER
#include <QApplication>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "../UiTestSupport.h"
#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "app/LanguageManager.h"
#include "app/ProfileFile.h"
#include "app/views/Controls.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "ui/Skin.h"

using namespace keldrin;
using test::ShellQuote;

// Opens a main window and waits for its first device refresh to finish, then loads two images,
// switches to the disk page and saves two grabs into out. The result is true only when both files
// were written.
static bool Render(const test::TempDir& dir, const QString& out) {
    std::filesystem::create_directories(out.toStdString());
    CMainWnd main;
    if (!main.Create()) return false;
    main.show();
    if (!test::WaitFor([&] { return main.Disks().RefreshCount() >= 1 && !main.Disks().Busy(); }))
        return false;
    main.Disks().LoadImage(dir / "camera-backup.img");
    main.Disks().LoadImage(dir / "holiday-card.img");
    main.SendNotify(ui::kNotifyClick, "BtnStart");
    auto* list = main.Find<QTreeWidget>("DiskList");
    list->setCurrentItem(list->topLevelItem(0)->child(0));
    QTest::qWait(100);
    const QString path = out + "/main-page1-disk-card.png";
    const bool ok = main.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    // The whole-card image's first partition, scrolled into view with the image rows.
    QTreeWidgetItem* images = list->topLevelItem(1);
    list->setCurrentItem(images->child(1)->child(0));
    // Selecting child 0 but scrolling to child 2 brings that image's later rows into view as well.
    list->scrollToItem(images->child(1)->child(2));
    QTest::qWait(100);
    const QString unmounted = out + "/main-page1-disk-image.png";
    const bool ok2 = main.grab().save(unmounted);
    std::printf("%s %s\n", ok2 ? "wrote" : "FAILED", qPrintable(unmounted));
    // Background disk work is given time to end before main is destroyed on return; the wait's
    // result is not checked.
    test::WaitFor([&] { return !main.Disks().Busy(); });
    return ok && ok2;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        // 64 keeps a usage error apart from the status 1 used for a failed build or render.
        return 64;
    }
    const QString out = argv[1];
    ui::ApplySkin(app);
    RegisterViewControls();
    test::TempDir dir;
    test::InstallLanguageFolder(dir.path());

    // The card: FAT32 "CAMERA" at 1 MiB, unallocated space, ext4 "BACKUP" not mounted.
    auto card = dir / "card.img", fat = dir / "fat.img", ext = dir / "ext.img";
    // Offsets are 512-byte sectors. The 64 MiB FAT image fills 131072 sectors from 2048, and the
    // 24 MiB ext4 image fills 49152 from 262144. The partitions therefore end at sectors 133120
    // and 311296 of the 160 MiB card (327680 sectors), and the span from 133120 to 262144 stays
    // unallocated. The dd seeks must equal the table's start values.
    const bool made = test::RunOrFail(
        "truncate -s 64M " + ShellQuote(fat) + " && mkfs.fat -F 32 -s 1 -n CAMERA " +
        ShellQuote(fat) + " >/dev/null && truncate -s 24M " + ShellQuote(ext) +
        " && mkfs.ext4 -q -F -L BACKUP " + ShellQuote(ext) + " && truncate -s 160M " +
        ShellQuote(card) +
        " && printf 'start=2048, size=131072, type=c\\nstart=262144, size=49152, type=83\\n' | "
        "sfdisk -q " +
        ShellQuote(card) + " && dd if=" + ShellQuote(fat) + " of=" + ShellQuote(card) +
        " bs=512 seek=2048 conv=notrunc status=none && dd if=" + ShellQuote(ext) +
        " of=" + ShellQuote(card) + " bs=512 seek=262144 conv=notrunc status=none && cp " +
        ShellQuote(fat) + " " + ShellQuote(dir / "camera-backup.img") + " && cp " +
        ShellQuote(card) + " " + ShellQuote(dir / "holiday-card.img"));
    // When the command chain fails, the run ends with status 1 before any window is shown.
    if (!made) return 1;
    // The fake sdb reader is backed by card.img. Its two partitions repeat the start and size of
    // the sfdisk table, so the listed partitions match the bytes in the image.
    test::FakeDeviceTree tree;
    test::FakeDisk reader;
    reader.image = card;
    reader.bus = test::FakeBus::kUsb;
    tree.AddDisk("sdb", reader);
    tree.SetAttribute("sdb", "device/vendor", "Generic");
    tree.SetAttribute("sdb", "device/model", "STORAGE DEVICE");
    tree.AddPartition("sdb", 1, 2048, 131072);
    tree.AddPartition("sdb", 2, 262144, 49152);

    // English is rendered first; German is then picked in the per-user config and the same
    // pictures go to out/de.
    bool ok = Render(dir, out);
    CLanguageManager& language = CLanguageManager::Instance();
    std::filesystem::create_directories(language.UserConfigPath().parent_path());
    if (!CProfileFile::WriteString(language.UserConfigPath(), "DefaultLanguage", "Default",
                                   "German"))
        return 1;
    language.Load();
    // && skips the German render when the language did not switch, and ok still turns false in
    // that case.
    ok &= language.CurrentLanguage() == "German" && Render(dir, out + "/de");
    return ok ? 0 : 1;
}
