// The main window's disk list over a fake device tree: the start-up list, plug and unplug, a
// burst of both, a card swap, a refresh held while a scan runs, images and the details labels.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "FakeDeviceTree.h"
#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/views/DiskListUI.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "engine/EntryText.h"

namespace keldrin {
namespace {

using test::FakeBus;
using test::FakeDisk;
using test::ShellQuote;

constexpr int kDelayMs = 150;

class DiskList : public ::testing::Test {
protected:
    void SetUp() override {
        test::InstallLanguageFolder(dir_.path());
        // A USB card of two FAT16 partitions with a gap between them, and a
        // system disk that is never listed.
        card_ = dir_ / "card.img";
        auto fat = dir_ / "fat.img";
        ASSERT_TRUE(test::RunOrFail(
            "truncate -s 16M " + ShellQuote(fat) + " && mkfs.fat -F 16 -n HOLIDAY " +
            ShellQuote(fat) + " >/dev/null && truncate -s 48M " + ShellQuote(card_) +
            " && printf 'start=2048, size=32768, type=6\\nstart=65536, size=32768, type=6\\n' | "
            "sfdisk -q " +
            ShellQuote(card_) + " && dd if=" + ShellQuote(fat) + " of=" + ShellQuote(card_) +
            " bs=512 seek=2048 conv=notrunc status=none && dd if=" + ShellQuote(fat) +
            " of=" + ShellQuote(card_) + " bs=512 seek=65536 conv=notrunc status=none"));
        FakeDisk system;
        system.bytes = 64 << 20;
        tree_.AddDisk("sda", system);
        AddCard("sdb", 1, "11");

        window_ = std::make_unique<CMainWnd>();
        ASSERT_TRUE(window_->Create());
        Disks().SetRefreshDelay(kDelayMs);
        window_->show();
        ASSERT_TRUE(Settled(1));
    }
    void TearDown() override {
        if (window_) ASSERT_TRUE(test::WaitFor([&] { return !Disks().Busy(); }));
        window_.reset();
    }

    void AddCard(const std::string& name, int port, const std::string& diskSeq) {
        FakeDisk card;
        card.image = card_;
        card.bus = FakeBus::kUsb;
        card.port = port;
        tree_.AddDisk(name, card);
        tree_.SetAttribute(name, "diskseq", diskSeq);
        tree_.SetAttribute(name, "device/vendor", "Generic");
        tree_.SetAttribute(name, "device/model", "Reader");
        tree_.AddPartition(name, 1, 2048, 32768);
        tree_.AddPartition(name, 2, 65536, 32768);
    }
    CDiskPage& Disks() { return window_->Disks(); }
    QTreeWidget* List() { return window_->Find<QTreeWidget>("DiskList"); }
    // Waits until count refreshes were applied and no enumeration runs.
    bool Settled(int count) {
        return test::WaitFor([&] { return Disks().RefreshCount() >= count && !Disks().Busy(); });
    }
    // The rows as "name|type|size" lines, children indented.
    QStringList Rows() {
        QStringList rows;
        QTreeWidget* list = List();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = list->topLevelItem(i);
            rows << top->text(0) + "|" + top->text(2);
            for (int j = 0; j < top->childCount(); ++j) {
                QTreeWidgetItem* c = top->child(j);
                rows << "  " + c->text(0) + "|" + c->text(1) + "|" + c->text(2);
                for (int k = 0; k < c->childCount(); ++k)
                    rows << "    " + c->child(k)->text(0) + "|" + c->child(k)->text(1);
            }
        }
        return rows;
    }
    // Nodes of the fake tree read as the /dev nodes they stand for.
    QString Node(const std::string& name) { return QString::fromStdString("/dev/" + name); }
    QString Labels() {
        QStringList texts;
        for (int i = 1; i <= 6; ++i) texts << window_->Text(QString("Label%1").arg(i));
        return texts.join('\n');
    }
    QString Msg(const char* key) { return CLanguageManager::Instance().Message(key); }

    test::TempDir dir_;
    std::filesystem::path card_;
    test::FakeDeviceTree tree_;
    std::unique_ptr<CMainWnd> window_;
};

TEST_F(DiskList, StartUpArrivalRemovalAndABurstOfBoth) {
    const QStringList card = {
        "Disk 2  Generic Reader|48.00 MB",
        "  " + Node("sdb1") + "  HOLIDAY|FAT|16.00 MB",
        "  " + Node("sdb") + "  Unallocated space||15.00 MB",
        "  " + Node("sdb2") + "  HOLIDAY|FAT|16.00 MB",
    };
    EXPECT_EQ(Rows(), card);

    // A second card arrives: listed after one debounced refresh, and selected.
    AddCard("sdc", 2, "12");
    Disks().Watcher().Poll();
    EXPECT_TRUE(window_->IsTimerActive("PartitionListBar", 0));
    ASSERT_TRUE(Settled(2));
    EXPECT_EQ(Rows().size(), 8);
    EXPECT_EQ(List()->currentItem()->text(0), Node("sdc1") + "  HOLIDAY");
    ScanTarget* kept = CDiskPage::TargetsOf(List()->currentItem()).at(0);

    // Pulled, and another card plugged into a third port before the refresh: both are applied
    // by the one refresh that follows.
    tree_.RemoveDisk("sdb");
    Disks().Watcher().Poll();
    AddCard("sdd", 3, "13");
    Disks().Watcher().Poll();
    ASSERT_TRUE(Settled(3));
    QTest::qWait(kDelayMs * 2);
    EXPECT_EQ(Disks().RefreshCount(), 3) << "one refresh per burst";
    const QStringList rows = Rows();
    ASSERT_EQ(rows.size(), 8) << rows.join('\n').toStdString();
    EXPECT_TRUE(rows[0].startsWith("Disk 3 ")) << rows[0].toStdString();
    EXPECT_TRUE(rows[4].startsWith("Disk 4 ")) << rows[4].toStdString();
    EXPECT_FALSE(rows.join('\n').contains(Node("sdb1")));
    EXPECT_EQ(Disks().TargetFor(kept->SourceId()), kept) << "an unchanged row keeps its target";
    EXPECT_EQ(window_->Targets().size(), 6u);
}

// Nothing but the watcher's own beat: sysfs is compared every 2 s where no udev monitor runs.
TEST_F(DiskList, SysfsPollerFollowsPlugAndUnplugOnItsOwn) {
    ASSERT_FALSE(Disks().Watcher().UsesUdev()) << "a fake tree is always polled";
    AddCard("sdc", 2, "12");
    EXPECT_TRUE(test::WaitFor([&] { return Rows().size() == 8; }, 6000));
    tree_.RemoveDisk("sdb");
    EXPECT_TRUE(test::WaitFor([&] { return Rows().size() == 4; }, 6000));
    EXPECT_TRUE(Rows()[0].startsWith("Disk 3 ")) << Rows()[0].toStdString();
}

// A media change in the same reader (udev "change", a new diskseq) is a new card: the old rows,
// targets and engines go, and the old entries find no engine.
TEST_F(DiskList, CardSwapInTheSameReaderReplacesItsRows) {
    ScanTarget* old = CDiskPage::TargetsOf(List()->topLevelItem(0)->child(0)).at(0);
    const uint16_t oldId = old->SourceId();
    const uint64_t oldGeneration = old->generation;
    auto engine = std::make_unique<test::CTestEngine>(std::vector<test::Report>{}, false);
    IFileRecoveryParse* raw = engine.get();
    old->engine = std::move(engine);
    EXPECT_EQ(Disks().EngineFor(oldId, oldGeneration), raw);
    EXPECT_EQ(Disks().EngineFor(oldId, oldGeneration + 1000), nullptr);

    QSignalSpy removed(&Disks(), &CDiskPage::TargetsRemoved);
    tree_.RemoveDisk("sdb");
    AddCard("sdb", 1, "21");
    Disks().Watcher().OnUdevAction("change");
    ASSERT_TRUE(Settled(2));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][0].value<QList<quint16>>().size(), 3);
    EXPECT_TRUE(removed[0][0].value<QList<quint16>>().contains(oldId));
    EXPECT_EQ(Disks().EngineFor(oldId, oldGeneration), nullptr);
    EXPECT_EQ(Rows().size(), 4);
    ScanTarget* now = CDiskPage::TargetsOf(List()->topLevelItem(0)->child(0)).at(0);
    EXPECT_NE(now->SourceId(), oldId) << "a number is never handed to another volume";
    EXPECT_LT(now->SourceId(), 1001);
}

// An unplug while a scan runs: the list stays as it is until the scan window closes, then the
// card's rows go with their targets.
TEST_F(DiskList, UnplugWhileAScanRunsRefreshesAfterIt) {
    test::CTestEngineSource source;
    auto engine = std::make_unique<test::CTestEngine>(
        std::vector<test::Report>{{50, 100, 1, 1, 2, 0}, {100, 100, 0, 2, 2, 0}}, true);
    test::CTestEngine* blocked = engine.get();
    source.engines.push_back(std::move(engine));
    window_->SetEngineSource(&source);
    List()->setCurrentItem(List()->topLevelItem(0)->child(0));
    QStringList during;
    QTimer::singleShot(50, [&] {
        tree_.RemoveDisk("sdb");
        Disks().Watcher().Poll();
        QTest::qWait(kDelayMs * 3);
        during = Rows();
        blocked->Release();
        blocked->Release();
    });
    // A double click on a volume scans it.
    window_->SendNotify(ui::kNotifyItemDblClick, "DiskList", List());
    EXPECT_EQ(source.opened.load(), 1);
    EXPECT_EQ(during.size(), 4) << "no refresh while the scan window is open";
    ASSERT_TRUE(Settled(2));
    EXPECT_TRUE(Rows().isEmpty()) << Rows().join('\n').toStdString();
    EXPECT_TRUE(window_->Targets().empty());
}

// A disk row scans its volumes; a quick scan leaves its gaps to a deep scan.
TEST_F(DiskList, QuickScanOfADiskRowLeavesItsGapsToADeepScan) {
    test::CTestEngineSource source;
    for (int i = 0; i < 5; ++i)
        source.engines.push_back(std::make_unique<test::CTestEngine>(
            std::vector<test::Report>{{100, 100, 0, 1, 1, 0}}, false));
    window_->SetEngineSource(&source);
    QTreeWidgetItem* disk = List()->topLevelItem(0);
    const std::pair<const char*, int> modes[] = {{"BtnDeletedRecovery", 2}, {"BtnStart", 5}};
    for (const auto& [mode, opened] : modes) {
        window_->SendNotify(ui::kNotifyClick, mode);
        List()->setCurrentItem(disk);
        window_->SendNotify(ui::kNotifyClick, "BtnScan", window_->FindObject("BtnScan"));
        EXPECT_EQ(source.opened.load(), opened) << mode;
    }
    EXPECT_NE(CDiskPage::TargetsOf(disk)[1]->engine, nullptr) << "the deep scan read the gap";
}

TEST_F(DiskList, ImagesAreNumberedFrom1001AndShowTheirPartitions) {
    auto plain = dir_ / "plain.img";
    ASSERT_TRUE(test::RunOrFail("truncate -s 4M " + ShellQuote(plain) + " && mkfs.fat " +
                                ShellQuote(plain) + " >/dev/null"));
    std::filesystem::copy_file(plain, dir_ / "copy.img");
    QTreeWidgetItem* first = Disks().LoadImage(plain);
    ASSERT_NE(first, nullptr);
    QTreeWidgetItem* copy = Disks().LoadImage(dir_ / "copy.img");
    ASSERT_NE(copy, nullptr);
    QTreeWidgetItem* second = Disks().LoadImage(card_);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(CDiskPage::TargetsOf(first).size(), 1u);
    EXPECT_EQ(CDiskPage::TargetsOf(first)[0]->imageNumber, 1001);
    EXPECT_EQ(CDiskPage::TargetsOf(first)[0]->imagePath, plain);
    EXPECT_EQ(CDiskPage::TargetsOf(copy).at(0)->imageNumber, 1002);
    EXPECT_EQ(Disks().TargetFor(1002), CDiskPage::TargetsOf(copy)[0]);
    // The whole-card image: its partitions and the gap, scanned as regions of the image.
    EXPECT_EQ(second->childCount(), 3);
    EXPECT_EQ(CDiskPage::TargetsOf(second).size(), 3u);
    EXPECT_EQ(second->child(0)->text(0), "#1  HOLIDAY");
    EXPECT_EQ(List()->currentItem(), second) << "a loaded image is selected";
    EXPECT_EQ(Labels(), Msg("MSG0209") + " " + QString::fromStdString(card_) + "\n" +
                            Msg("MSG0210") + " 48.00 MB\n\n\n\n");
    List()->setCurrentItem(second->child(2));
    EXPECT_TRUE(
        Labels().startsWith(Msg("MSG0203") + " card.img  #2\n" + Msg("MSG0204") + " HOLIDAY\n"))
        << Labels().toStdString();
    QTreeWidgetItem* group = first->parent();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(second->parent(), group) << "one Image File row holds them all";
    EXPECT_EQ(group->data(0, CDiskListUI::kUserDataRole).toString(), "ImageFile");
    // The group row speaks the current language, as the headers do.
    EXPECT_EQ(group->text(0), "Image File");
    ASSERT_TRUE(CLanguageManager::Instance().ChangeLanguage("German"));
    window_->Language();
    EXPECT_EQ(group->text(0), "Abbilddateien");
    EXPECT_EQ(List()->headerItem()->text(0), "Medium");
    ASSERT_TRUE(CLanguageManager::Instance().ChangeLanguage("English"));
    window_->Language();
    EXPECT_EQ(group->text(0), "Image File");

    // Only regular files: a FIFO would block the scan worker for ever.
    auto fifo = dir_ / "pipe.img";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    QString message;
    test::AnswerNextMessageBox("okbtn", &message);
    EXPECT_EQ(Disks().LoadImage(fifo), nullptr);
    EXPECT_TRUE(message.startsWith(QString::fromStdString(fifo))) << message.toStdString();
    EXPECT_EQ(group->childCount(), 3);

    // Refreshes leave the images alone.
    Disks().Refresh();
    ASSERT_TRUE(Settled(2));
    EXPECT_EQ(group->childCount(), 3);
}

TEST_F(DiskList, LabelsDescribeTheSelectedRowAsPlainText) {
    std::filesystem::create_directories(dir_ / "mnt");
    tree_.AddMount(dir_ / "mnt", "vfat", tree_.NodeOf("sdb1"));
    Disks().Watcher().Poll();  // the mount table changed
    ASSERT_TRUE(Settled(2));
    QTreeWidgetItem* disk = List()->topLevelItem(0);
    List()->setCurrentItem(disk->child(0));
    EXPECT_TRUE(Disks().TargetChosen());
    const QStringList mounted = Labels().split('\n');
    EXPECT_EQ(mounted[0].toStdString(), (Msg("MSG0203") + " " + Node("sdb1") + "  (" +
                                         QString::fromStdString((dir_ / "mnt").string()) + ")")
                                            .toStdString());
    EXPECT_EQ(mounted[1], Msg("MSG0204") + " HOLIDAY");
    EXPECT_EQ(mounted[2], Msg("MSG0205") + " FAT");
    EXPECT_FALSE(mounted[4].contains(QString::fromUtf8("\u2014"))) << "mounted: figures known";

    List()->setCurrentItem(disk->child(2));
    EXPECT_EQ(Labels(), Msg("MSG0203") + " " + Node("sdb2") + "\n" + Msg("MSG0204") + " HOLIDAY\n" +
                            Msg("MSG0205") + " FAT\n" + Msg("MSG0206") + " 16.00 MB\n" +
                            Msg("MSG0207") + " \u2014\n" + Msg("MSG0208") + " \u2014");
    EXPECT_EQ(window_->Find<QLabel>("Label2")->textFormat(), Qt::PlainText);

    // A label that looks like markup, from an ext4 volume on a second card.
    auto ext = dir_ / "ext.img";
    ASSERT_TRUE(test::RunOrFail("truncate -s 8M " + ShellQuote(ext) + " && mkfs.ext4 -q -F -L " +
                                ShellQuote("<i>CARD</i>") + " " + ShellQuote(ext)));
    FakeDisk stick;
    stick.image = ext;
    stick.removable = true;
    tree_.AddDisk("sdc", stick);
    Disks().Refresh();
    ASSERT_TRUE(Settled(3));
    QTreeWidgetItem* row = List()->currentItem();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(0), Node("sdc") + "  <i>CARD</i>");
    EXPECT_EQ(window_->Text("Label2"), Msg("MSG0204") + " <i>CARD</i>");
    EXPECT_TRUE(window_->FindControl("Label2")->toolTip().contains("&lt;i&gt;CARD&lt;/i&gt;"));

    // The disk row itself changes nothing.
    List()->setCurrentItem(disk);
    EXPECT_EQ(window_->Text("Label2"), Msg("MSG0204") + " <i>CARD</i>");
}

}  // namespace
}  // namespace keldrin
