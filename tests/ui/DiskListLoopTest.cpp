// A real block device in the disk list: a loop device over a whole-card image, placed in a fake
// tree as an SD card, listed, selected and scanned with the program's own engines (root only;
// skipped where loop devices cannot be had).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTreeWidget>

#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"

namespace keldrin {
namespace {

using test::ShellQuote;

class LoopCard {
public:
    explicit LoopCard(const std::filesystem::path& image) {
        if (geteuid() != 0 || !test::HaveTool("losetup")) return;
        auto r = test::RunShell("losetup --find --show -P " + ShellQuote(image));
        if (r.status != 0 || r.output.rfind("/dev/loop", 0) != 0) return;
        node_ = r.output.substr(0, r.output.find('\n'));
        // Some kernels skip the partition scan of a fresh loop device; partx adds them.
        if (!std::filesystem::exists(node_ + "p1")) test::RunShell("partx -a " + ShellQuote(node_));
    }
    ~LoopCard() {
        if (!node_.empty()) test::RunShell("losetup -d " + ShellQuote(node_));
    }
    const std::string& node() const { return node_; }

private:
    std::string node_;
};

TEST(DiskListLoopDevice, CardInAReaderIsListedAndScannedEndToEnd) {
    test::TempDir dir;
    test::InstallLanguageFolder(dir.path());
    // A card of one FAT16 partition at sector 2048 holding a photo that was then deleted.
    auto card = dir / "card.img", fat = dir / "fat.img", photo = dir / "beach.jpg";
    ASSERT_TRUE(test::RunOrFail(
        "convert -size 200x200 gradient:red-blue " + ShellQuote(photo) + " && truncate -s 16M " +
        ShellQuote(fat) + " && mkfs.fat -F 16 -n TRIP " + ShellQuote(fat) +
        " >/dev/null && mcopy -i " + ShellQuote(fat) + " " + ShellQuote(photo) +
        " ::BEACH.JPG && mdel -i " + ShellQuote(fat) + " ::BEACH.JPG && truncate -s 20M " +
        ShellQuote(card) + " && echo 'start=2048, size=32768, type=6' | sfdisk -q " +
        ShellQuote(card) + " && dd if=" + ShellQuote(fat) + " of=" + ShellQuote(card) +
        " bs=512 seek=2048 conv=notrunc status=none"));
    LoopCard loop(card);
    if (loop.node().empty() || !std::filesystem::exists(loop.node() + "p1"))
        GTEST_SKIP() << "no loop devices with partitions here";

    // The tree's SD card and its partition are the loop device and its partition.
    test::FakeDeviceTree tree;
    test::FakeDisk sd;
    sd.bytes = 20 << 20;
    sd.bus = test::FakeBus::kMmc;
    tree.AddDisk("mmcblk0", sd);
    tree.AddPartition("mmcblk0", 1, 2048, 32768);
    for (const auto& [name, target] :
         {std::pair{"mmcblk0", loop.node()}, std::pair{"mmcblk0p1", loop.node() + "p1"}}) {
        std::filesystem::remove(tree.NodeOf(name));
        std::filesystem::create_symlink(target, tree.NodeOf(name));
    }

    CMainWnd window;
    ASSERT_TRUE(window.Create());
    window.show();
    ASSERT_TRUE(test::WaitFor([&] { return window.Disks().RefreshCount() >= 1; }));
    auto* list = window.Find<QTreeWidget>("DiskList");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* volume = list->topLevelItem(0)->child(0);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->text(0).toStdString(), "/dev/mmcblk0p1  TRIP");
    EXPECT_EQ(volume->text(1), "FAT");

    // The deleted-files scan from the disk list.
    window.SendNotify(ui::kNotifyClick, "BtnDeletedRecovery");
    list->setCurrentItem(volume);
    window.SendNotify(ui::kNotifyClick, "BtnScan", window.FindObject("BtnScan"));
    ScanTarget* target = CDiskPage::TargetsOf(volume).at(0);
    ASSERT_NE(target->engine, nullptr) << "the scan ran";
    std::vector<ScanEntry> found;
    target->engine->SearchEntries("*.jpg", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].name + 1, "each.jpg");
    EXPECT_EQ(window.Disks().EngineFor(target->SourceId(), target->generation),
              target->engine.get());
    ASSERT_TRUE(test::WaitFor([&] { return !window.Disks().Busy(); }));
}

}  // namespace
}  // namespace keldrin
