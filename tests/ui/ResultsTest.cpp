// The results side of the desktop program: the result loading window, the type tree, the result
// list with its model, checking, sorting and the summary line.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "Fixtures.h"
#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "app/views/DiskListUI.h"
#include "app/views/FileListUI.h"
#include "app/views/FileTreeUI.h"
#include "app/views/RawTextDump.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MainWndDisks.h"
#include "app/windows/MainWndResults.h"
#include "app/windows/SearchProcessWnd.h"
#include "engine/EntryText.h"
#include "engine/Factory.h"
#include "engine/ScanLogCatalogue.h"
#include "platform/Errors.h"

namespace keldrin {
namespace {

// 100 ns units since 1601 of a wall-clock time.
uint64_t FileTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    // Builds the date in a zeroed std::tm, so the fields not set here, such as tm_isdst, start at
    // zero; the hour defaults to noon, so a date given without a time sits mid-day.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, so the result does not depend on the time zone of the
    // machine running the tests.
    const int64_t seconds = static_cast<int64_t>(timegm(&tm));
    // Adds the seconds from 1601 to 1970, then scales seconds to 100 ns units; for example,
    // FileTime(1970, 1, 1, 0) gives 11644473600 * 10000000 = 116444736000000000.
    return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ull;
}

// Starts from a zeroed ScanEntry and always sets kOriginFastFat as the origin. Only size is
// required; source 5, id 1, no modified time and contentOk 1 are the defaults. strncpy copies at
// most sizeof name - 1 bytes, so the zeroed last byte keeps the name terminated and a longer name
// is cut short.
ScanEntry Entry(const char* name, uint64_t size, uint16_t source = 5, uint32_t id = 1,
                uint64_t modified = 0, uint32_t contentOk = 1) {
    ScanEntry e{};
    e.sourceId = source;
    e.origin = kOriginFastFat;
    e.id = id;
    e.size = size;
    e.modified = modified;
    e.contentOk = contentOk;
    std::strncpy(e.name, name, sizeof e.name - 1);
    return e;
}

// An engine whose search hands out prepared entries of the types the filter names (every other
// extension when it names ".other"), reporting progress after each one. It can stop after a
// number of entries until released, or throw std::bad_alloc there.
class CResultEngine : public test::CTestEngine {
public:
    explicit CResultEngine(std::vector<ScanEntry> entries)
        : CTestEngine({}, false), entries_(std::move(entries)) {}
    // Keeps the callback that SearchEntries calls with a percentage after each entry; a null
    // callback means no progress is reported.
    int32_t SetStoreCallback(StoreCallback callback, void* context) override {
        callback_ = callback;
        context_ = context;
        return 0;
    }
    // Each call counts as one search, even if it is stopped or throws. Entries are checked in
    // order, and the result is 1 both when the callback stops the loop and when the loop ends.
    int32_t SearchEntries(const std::string& filter, std::vector<ScanEntry>& out) override {
        ++searches;
        for (size_t i = 0; i < entries_.size(); ++i) {
            // The check runs before entry i is matched. With pauseAfter 2 over three entries,
            // a.jpg and b.jpg are handed out and 66% is reported first. c.jpg is handled only
            // after Release, or never if the engine throws.
            if (int(i) == pauseAfter) {
                if (throwBadAlloc) throw std::bad_alloc();
                std::unique_lock<std::mutex> lock(mutex_);
                paused = true;
                // The predicate guards against spurious wakeups, and released_ is read under the
                // same mutex that Release sets it under.
                cv_.wait(lock, [this] { return released_; });
            }
            const std::string name = entries_[i].name;
            // rfind takes the text after the last dot. A name with no dot, such as README, gets an
            // empty extension, which matches only through ".other".
            const size_t dot = name.rfind('.');
            std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
            // The cast to unsigned char keeps std::tolower defined for bytes above 127.
            // Lowercasing lets "B.JPEG" match a filter that contains ".jpeg".
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            // This is a plain substring test on the converted pattern: ".\\.jpg|.\\.png" contains
            // ".jpg" and ".png". When ".other" appears anywhere in the filter, every entry is
            // handed out, named or not.
            const bool named = !ext.empty() && filter.find("." + ext) != std::string::npos;
            if (named || filter.find(".other") != std::string::npos) out.push_back(entries_[i]);
            // Reports the share of entries handled so far with integer division: with three
            // entries the reports are 33, 66 and 100. A non-zero answer from the callback ends the
            // search with the entries gathered so far.
            if (callback_ && callback_(context_, int32_t((i + 1) * 100 / entries_.size())) != 0)
                return 1;
        }
        return 1;
    }
    // Sets the flag under the mutex before notifying, so a search that has not started waiting yet
    // still sees released_ and does not block.
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    // -1 matches no index, so by default the search never pauses.
    int pauseAfter = -1;
    // Only takes effect at the pauseAfter index: the engine throws there instead of waiting, so
    // the entries before it stay in out.
    bool throwBadAlloc = false;
    // Atomic because the test thread polls it while the search runs on another thread.
    std::atomic<bool> paused{false};
    // Counts SearchEntries calls; a target that is skipped leaves it at 0.
    std::atomic<int> searches{0};

private:
    std::vector<ScanEntry> entries_;
    // Context pointer passed back unchanged as the callback's first argument.
    StoreCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

// Keeps what WM_SEARCH_DONE hands over.
class SearchOwner : public QWidget {
public:
    // Number of search-done events received; tests wait for it to reach 1, or check that it stays
    // 0.
    int done = 0;
    std::vector<ScanEntry> entries;
    // Stays -1 until an event arrives, so a missing event cannot pass for success (0).
    int32_t error = -1;
    // Other custom events fail the dynamic_cast and are ignored. The entries are moved out of the
    // event.
    void customEvent(QEvent* e) override {
        if (auto* d = dynamic_cast<CSearchDoneEvent*>(e)) {
            ++done;
            entries = std::move(d->entries);
            error = d->error;
        }
    }
};

// Tests compare against the loaded language texts, so they hold whatever the wording of the
// installed messages is.
QString Msg(const char* key) {
    return CLanguageManager::Instance().Message(key);
}

// Names in the model's current row order, which means after its filter and sort, so a test can
// assert both at once.
std::vector<QString> Names(const CFileListModel& model) {
    std::vector<QString> names;
    for (int row = 0; row < model.Rows(); ++row)
        names.push_back(CFileListModel::NameOf(*model.EntryAt(row)));
    return names;
}

TEST(SearchPattern, StarsBecomeDotsAndSpecialCharactersAreEscaped) {
    // "*" becomes ".", "." becomes "\.", and the regular-expression characters ^ $ + ? { } [ ]
    // each get a backslash; "|" between alternatives is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"*.jpg|*.png", ".\\.jpg|.\\.png"},
        {"*.k25", ".\\.k25"},
        {"\\*.jpg", "\\\\.jpg"},  // a "*" after "\" is dropped
        {"*.other", ".\\.other"},
        {"a^b$c+d?e{f}g[h]", "a\\^b\\$c\\+d\\?e\\{f\\}g\\[h\\]"},
    };
    // Streaming the input names the failing case in the test output.
    for (const auto& [in, out] : cases) EXPECT_EQ(CSearchProcessWnd::ConvertPattern(in), out) << in;
}

class SearchWindow : public ::testing::Test {
protected:
    // The language folder in the temporary directory supplies the texts Msg looks up. The owner is
    // shown because the search window is created as its child.
    void SetUp() override {
        test::InstallLanguageFolder(dir_.path());
        owner_.resize(800, 500);
        owner_.show();
    }
    test::TempDir dir_;
    SearchOwner owner_;
};

TEST_F(SearchWindow, CancelDuringTheFirstOfTwoTargetsKeepsWhatWasReadAndSkipsTheSecond) {
    ScanTarget first, second;
    first.imagePath = "/cards/holiday.img";
    auto* engine1 = new CResultEngine({Entry("a.jpg", 1), Entry("b.jpg", 2), Entry("c.jpg", 3)});
    // Pauses before c.jpg, after a.jpg and b.jpg have been read and 66% reported.
    engine1->pauseAfter = 2;
    first.engine.reset(engine1);
    // The second target is a volume rather than an image; its engine must never be searched once
    // the first target is cancelled.
    second.volume = ScanVolume{1, 0, 100, 7};
    auto* engine2 = new CResultEngine({Entry("d.jpg", 4)});
    second.engine.reset(engine2);

    CSearchProcessWnd window;
    window.AddTarget(&first);
    window.AddTarget(&second);
    window.SetPattern("*.jpg|*.png");
    // The pattern is already converted when it is set, before the window is created.
    EXPECT_EQ(window.Pattern(), ".\\.jpg|.\\.png");
    ASSERT_TRUE(window.Create(&owner_, CSearchProcessWnd::kWidth, CSearchProcessWnd::kHeight));
    std::thread releaser;
    QString asked;
    // ShowModal blocks in its own event loop, so the checks and the Cancel click run from a
    // zero-delay timer inside that loop.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(test::WaitFor([&] { return engine1->paused.load(); }));
        EXPECT_TRUE(
            test::WaitFor([&] { return window.Text("percent") == Msg("MSG1204") + " 66%"; }));
        // The stage line names the image by its file name only, without the folder.
        EXPECT_EQ(window.Text("stage"), FormatText(Msg("MSG1203"), {QString("holiday.img")}));
        // Answers the confirmation box with its OK button and captures the box's text into asked.
        test::AnswerNextMessageBox("okbtn", &asked);
        // The engine goes on only after Cancel was confirmed; its next report stops it.
        releaser = std::thread([&] {
            while (!window.CancelRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            engine1->Release();
        });
        // Cancel asks for confirmation first; the releaser thread lets the engine go on only once
        // the request is registered. The engine's 100% report after c.jpg is then refused, which
        // ends the search.
        QTest::mouseClick(window.FindControl("cancelbtn"), Qt::LeftButton);
    });
    // releaser is joined only after the modal loop returns, because the lambda that starts it runs
    // inside that loop.
    EXPECT_EQ(window.ShowModal(), CSearchProcessWnd::kResultCancelled);
    releaser.join();
    EXPECT_EQ(asked, Msg("MSG1205"));
    // The search-done event is posted to the owner, so the test waits for it.
    EXPECT_TRUE(test::WaitFor([&] { return owner_.done == 1; }));
    // The entry read with the report that answered the cancel is kept too.
    ASSERT_EQ(owner_.entries.size(), 3u);
    EXPECT_STREQ(owner_.entries[2].name, "c.jpg");
    // A cancel hands over error 0, and the entries read so far go with it.
    EXPECT_EQ(owner_.error, 0);
    EXPECT_EQ(engine2->searches, 0);
}

TEST_F(SearchWindow, OutOfMemoryIsReportedAndWhatWasReadIsKept) {
    ScanTarget target;
    target.volume = ScanVolume{1, 0, 100, 3};
    // With throwBadAlloc set, std::bad_alloc is thrown just before c.jpg, so only a.jpg and b.jpg
    // are handed over.
    auto* engine = new CResultEngine({Entry("a.jpg", 1), Entry("b.jpg", 2), Entry("c.jpg", 3)});
    engine->pauseAfter = 2;
    engine->throwBadAlloc = true;
    target.engine.reset(engine);
    CSearchProcessWnd window;
    window.AddTarget(&target);
    window.SetPattern("*.jpg");
    ASSERT_TRUE(window.Create(&owner_, CSearchProcessWnd::kWidth, CSearchProcessWnd::kHeight));
    // Running out of memory ends the search as done, not as cancelled, and no message box is
    // answered here.
    EXPECT_EQ(window.ShowModal(), CSearchProcessWnd::kResultDone);
    EXPECT_TRUE(test::WaitFor([&] { return owner_.done == 1; }));
    EXPECT_EQ(owner_.entries.size(), 2u);
    EXPECT_EQ(owner_.error, kErrorNotEnoughMemory);
    // The stage line names the volume by its number, 3, the last field of the ScanVolume above.
    EXPECT_EQ(window.Text("stage"), FormatText(Msg("MSG1202"), {3u}));
}

TEST_F(SearchWindow, NoTargetsEndsWithoutHandingAnythingOver) {
    CSearchProcessWnd window;
    ASSERT_TRUE(window.Create(&owner_, CSearchProcessWnd::kWidth, CSearchProcessWnd::kHeight));
    // With no targets the window ends as done on its own.
    EXPECT_EQ(window.ShowModal(), CSearchProcessWnd::kResultDone);
    // Gives any posted search-done event time to arrive before checking that none was sent.
    QTest::qWait(20);
    EXPECT_EQ(owner_.done, 0);
}

TEST(FileListModel, PassesTheModelTesterThroughListFilterSortAndChecks) {
    std::vector<ScanEntry> entries = {Entry("b.jpg", 30), Entry("A.jpg", 10), Entry("c.jpg", 20),
                                      Entry("<b>bold</b>.jpg", 5, 5, 4, 0, 0)};
    CResultSelection selection;
    // Reset takes each entry's group, all 0 here, and the number of groups, 1. Selection counts
    // and byte totals are kept there, not in the model.
    selection.Reset(&entries, {0, 0, 0, 0}, 1);
    CFileListModel model;
    // A broken model contract aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.SetSource(&entries, &selection);
    // The list holds indexes into entries. The model shows those rows, and SetList with null
    // empties it.
    const std::vector<uint32_t> list = {0, 1, 2, 3};
    model.SetList(&list, QIcon());
    EXPECT_EQ(model.columnCount(), CFileListModel::kColumnCount);
    // Matches b.jpg and the markup name, whose "<b>" contains a lowercase b; A.jpg and c.jpg have
    // no b.
    model.SetFilter("B");  // case-blind
    EXPECT_EQ(Names(model), (std::vector<QString>{"b.jpg", "<b>bold</b>.jpg"}));
    // Only the two rows left by the filter are checked, so bytes are 30 + 5 = 35.
    EXPECT_TRUE(model.SetAllChecked(true));
    EXPECT_EQ(selection.Count(), 2u);
    EXPECT_EQ(selection.Bytes(), 35u);
    // Clearing the filter brings all four rows back, and the checks made while filtered stay.
    model.SetFilter(QString());
    EXPECT_EQ(model.CheckedRows(), 2u);
    // false sorts descending: sizes 30, 20, 10, 5 give b, c, A, then the markup name.
    model.Sort(CFileListModel::kSize, false);
    EXPECT_EQ(Names(model), (std::vector<QString>{"b.jpg", "c.jpg", "A.jpg", "<b>bold</b>.jpg"}));
    // After the sort, row 1 is c.jpg; checking it adds a third checked entry.
    EXPECT_TRUE(
        model.setData(model.index(1, CFileListModel::kCheck), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(selection.Count(), 3u);
    // Names from a medium are plain text: the cell shows the markup as it stands, and the tool
    // tip escapes it.
    EXPECT_EQ(model.index(3, CFileListModel::kName).data().toString(), "<b>bold</b>.jpg");
    EXPECT_TRUE(model.index(3, CFileListModel::kName)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .contains("&lt;b&gt;bold"));
    // contentOk 0 shows as "may be overwritten".
    EXPECT_EQ(model.index(3, CFileListModel::kContent).data().toString(), "may be overwritten");
    // The type column is the extension after the dot, without the dot.
    EXPECT_EQ(model.index(3, CFileListModel::kType).data().toString(), "jpg");
    // No path is known and the modified time is 0, so both cells show kNoText instead of a value.
    EXPECT_EQ(model.index(3, CFileListModel::kPath).data().toString(), CFileListModel::kNoText);
    EXPECT_EQ(model.index(3, CFileListModel::kModified).data().toString(), CFileListModel::kNoText);
    model.SetList(nullptr, QIcon());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(RawTextDump, BytesAsCharactersZeroAsDotLinesOf1024) {
    const uint8_t small[] = {'A', 0, 0xE9, '\n'};
    // Each byte becomes one character: 0 shows as '.', 0xE9 as U+00E9 and '\n' unchanged. Every
    // line, the last included, ends with "\r\n".
    EXPECT_EQ(RawTextDump(small, 4), QString("A.") + QChar(0xE9) + "\n\r\n");
    // Zero bytes give an empty string, without even a line end.
    EXPECT_EQ(RawTextDump(small, 0), "");
    const std::vector<uint8_t> line(1024, 'x'), more(1025, 'y');
    EXPECT_EQ(RawTextDump(line.data(), line.size()), QString(1024, 'x') + "\r\n");
    // 1025 bytes fill one line of 1024 and start a second line holding the last byte.
    EXPECT_EQ(RawTextDump(more.data(), more.size()), QString(1024, 'y') + "\r\n" + "y" + "\r\n");
}

TEST(ResultSelection, CountsSumsAndIdentityOrder) {
    // The first entry's size is UINT64_MAX, so the byte total is bound to overflow once any other
    // entry is checked.
    std::vector<ScanEntry> entries = {Entry("a", UINT64_MAX, 9, 2), Entry("b", 10, 1, 7),
                                      Entry("c", 20, 1, 3), Entry("d", 30, 9, 1)};
    entries[3].origin = kOriginSignature;
    CResultSelection selection;
    // Groups 0, 1, 1, 0 across two groups: b and c are in group 1.
    selection.Reset(&entries, {0, 1, 1, 0}, 2);
    // Set returns true when the state changes; the second Set on entry 1 changes nothing and
    // returns false.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(selection.Set(i, true));
    EXPECT_FALSE(selection.Set(1, true));
    EXPECT_EQ(selection.Bytes(), UINT64_MAX);  // saturates
    EXPECT_EQ(selection.GroupChecked(1), 2u);
    // (source 1, origin 1): ids 3 and 7; (9, 1): id 2; (9, 4): id 1.
    EXPECT_EQ(selection.CheckedInIdentityOrder(), (std::vector<uint32_t>{2, 1, 0, 3}));
    // After the huge entry is removed, the total is exactly 10 + 20 + 30 = 60 again.
    EXPECT_TRUE(selection.Set(0, false));  // removing the huge one leaves the exact rest
    EXPECT_EQ(selection.Bytes(), 60u);
    EXPECT_EQ(selection.Count(), 3u);
}

// The main window after a scan, with engines behind the disk list's targets.
class Results : public ::testing::Test {
protected:
    // Each test gets a fresh language folder and a main window created and shown.
    void SetUp() override {
        test::InstallLanguageFolder(dir_.path());
        ASSERT_TRUE(window_.Create());
        window_.show();
        QTest::qWait(50);  // "windowinit"
    }
    // A disk row with one volume row whose target holds engine; the volume row is selected.
    ScanTarget* AddVolume(IFileRecoveryParse* engine, uint16_t number) {
        // The window owns the target, and the target owns the engine through reset.
        window_.Targets().push_back(std::make_unique<ScanTarget>());
        ScanTarget* target = window_.Targets().back().get();
        target->volume = ScanVolume{1, 2048, 4096, number};
        target->engine.reset(engine);
        auto* list = window_.Find<CDiskListUI>("DiskList");
        auto* disk = new QTreeWidgetItem(list, {"disk"});
        auto* row = new QTreeWidgetItem(disk, {QString("volume %1").arg(number)});
        // Ties the row to its target, and selecting the row makes the scan-done load read this
        // target.
        CDiskListUI::SetTarget(row, target);
        list->setCurrentItem(row);
        return target;
    }
    // Posts scan-done and waits until the expected number of results is loaded and page 3 is
    // shown. On a timeout it prints the count actually reached.
    void Load(size_t expected) {
        PostWindowMessage(&window_, WM_SCAN_DONE);
        ASSERT_TRUE(test::WaitFor([&] {
            return window_.Results().Results().size() == expected && window_.CurrentPage() == 3;
        })) << window_.Results().Results().size();
    }
    CFileTreeUI* Tree() { return window_.Find<CFileTreeUI>("TypeTree"); }
    CFileListUI* List() { return window_.Find<CFileListUI>("FileList"); }
    QTreeWidgetItem* Node(const char* ext) { return window_.Results().NodeOfExtension(ext); }
    // A box that is partial or clear becomes checked, and a checked one is cleared.
    void ClickBox(QTreeWidgetItem* node) {  // as a click on the node's box does
        node->setCheckState(0, node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    void CheckRow(int row, bool on) {
        auto* model = List()->Model();
        // Goes through the model's setData, as a click on the row's box would.
        ASSERT_TRUE(model->setData(model->index(row, CFileListModel::kCheck),
                                   on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    }
    QString Summary(const char* size, unsigned long long files) {
        // The summary line's message filled with the size text and the file count.
        return FormatText(Msg("MSG0804"), {QString(size), files});
    }
    void ClickHeader(const char* name) {
        QHeaderView* header = List()->header();
        const int column = List()->ColumnOf(name);
        // Clicks 8 px inside the column's header section, 5 px from the top.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 8, 5));
    }

    test::TempDir dir_;
    CMainWnd window_;
};

TEST_F(Results, TypeTreeGroupsByExtensionAndChecksFollowRowsHeaderAndTree) {
    // Six results: three photos (jpg, JPEG, png), one text file, one name without extension and
    // one unknown extension zzz.
    auto* engine = new CResultEngine({Entry("a.jpg", 1024, 5, 9), Entry("B.JPEG", 1024, 5, 3),
                                      Entry("c.png", 1024, 5, 4), Entry("notes.txt", 5000, 5, 5),
                                      Entry("README", 10, 5, 6), Entry("x.zzz", 20, 5, 7)});
    AddVolume(engine, 5);
    Load(6);
    CFileTreeUI* tree = Tree();
    QTreeWidgetItem* photo = tree->FindNode("NodePhoto");
    EXPECT_EQ(photo->text(0), Msg("MSG0807") + " (3)");
    ASSERT_EQ(photo->childCount(), 2);
    EXPECT_EQ(photo->child(0)->text(0), "JPG/JPEG (2)");  // .JPEG is grouped with .jpg
    EXPECT_EQ(photo->child(1)->text(0), "PNG Graphics Files (1)");
    EXPECT_EQ(tree->FindNode("NodeOffice")->text(0), Msg("MSG0810") + " (1)");
    QTreeWidgetItem* other = tree->FindNode("NodeOther");
    // Other holds x.zzz and README, whose missing extension lands under the UNKNOW node.
    EXPECT_EQ(other->text(0), Msg("MSG0812") + " (2)");
    ASSERT_EQ(other->childCount(), 2);
    EXPECT_EQ(other->child(0)->text(0), "ZZZ Files (1)");
    EXPECT_EQ(other->child(1)->text(0), "UNKNOW Files (1)");  // last, whatever its name
    // Types that have no results are hidden rather than shown with a count of 0.
    for (const char* hidden : {"NodeAudio", "NodeVideo", "NodeZip"})
        EXPECT_TRUE(tree->FindNode(hidden)->isHidden()) << hidden;
    // The first type is listed with its first row selected; the banner counts every result.
    EXPECT_EQ(tree->currentItem(), Node("jpg"));
    EXPECT_EQ(List()->Model()->Rows(), 2);
    EXPECT_EQ(List()->CurrentRow(), 0);
    EXPECT_NE(window_.Results().SelectedEntry(), nullptr);
    EXPECT_TRUE(window_.Text("Txt2").contains(">6<")) << window_.Text("Txt2").toStdString();
    EXPECT_EQ(window_.Text("SelectedFileInfo"), Msg("MSG0803"));
    EXPECT_FALSE(window_.IsControlEnabled("BtnRecover"));

    // One row of two: header and node half, the type node half.
    CheckRow(0, true);
    EXPECT_EQ(window_.CheckState("ChkAllListSel"), Qt::PartiallyChecked);
    EXPECT_EQ(Node("jpg")->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(photo->checkState(0), Qt::PartiallyChecked);
    // a.jpg is 1024 bytes, so one checked row reads 1.00 KB.
    EXPECT_EQ(window_.Text("SelectedFileInfo"), Summary("1.00 KB", 1));
    EXPECT_TRUE(window_.IsControlEnabled("BtnRecover"));
    CheckRow(1, true);
    EXPECT_EQ(window_.CheckState("ChkAllListSel"), Qt::Checked);
    EXPECT_EQ(Node("jpg")->checkState(0), Qt::Checked);
    // Photo stays partial because png is still unchecked.
    EXPECT_EQ(photo->checkState(0), Qt::PartiallyChecked);
    // The png node's box: the photo node is whole, the listed rows stay checked; 3 files of 1 KiB.
    ClickBox(Node("png"));
    EXPECT_EQ(photo->checkState(0), Qt::Checked);
    EXPECT_EQ(window_.CheckState("ChkAllListSel"), Qt::Checked);
    // Three files of 1024 bytes make 3.00 KB.
    EXPECT_EQ(window_.Text("SelectedFileInfo"), Summary("3.00 KB", 3));
    // The checked entries, in identity order, with the engine that found them.
    const auto checked = window_.Results().CheckedEntries();
    ASSERT_EQ(checked.size(), 3u);
    // Ids 9, 3 and 4, sorted, give 3, 4, 9, so the first is B.JPEG and the last is a.jpg.
    EXPECT_EQ(checked[0].entry->id, 3u);
    EXPECT_EQ(checked[2].entry->id, 9u);
    EXPECT_EQ(checked[0].engine, engine);
    // Clearing the type node clears everything under it and the listed rows.
    ClickBox(photo);
    EXPECT_EQ(Node("png")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(window_.CheckState("ChkAllListSel"), Qt::Unchecked);
    EXPECT_EQ(List()->Model()->CheckedRows(), 0u);
    EXPECT_EQ(window_.Text("SelectedFileInfo"), Msg("MSG0803"));
    EXPECT_FALSE(window_.IsControlEnabled("BtnRecover"));
    // A tree box on another type than the listed one leaves the listed rows' count as it is.
    CheckRow(0, true);
    ClickBox(Node("txt"));
    EXPECT_EQ(window_.CheckState("ChkAllListSel"), Qt::PartiallyChecked);
    // a.jpg (1024) plus notes.txt (5000) is 6024 bytes, which is 5.88 KB over 2 files; one of the
    // two listed jpg rows makes the header partial.
    EXPECT_EQ(window_.Text("SelectedFileInfo"), Summary("5.88 KB", 2));
    // The header box checks every listed row.
    QTest::mouseClick(window_.FindControl("ChkAllListSel"), Qt::LeftButton);
    EXPECT_EQ(List()->Model()->CheckedRows(), 2u);
    EXPECT_EQ(Node("jpg")->checkState(0), Qt::Checked);
    // Another type lists its own files with their boxes.
    tree->setCurrentItem(Node("zzz"));
    EXPECT_EQ(List()->Model()->Rows(), 1);
    EXPECT_EQ(window_.CheckState("ChkAllListSel"), Qt::Unchecked);
    // The filter narrows the list by name. The selected file stays selected while it is listed;
    // filtered away, the preview is told that nothing is selected.
    tree->setCurrentItem(Node("jpg"));
    const ScanEntry* announced = nullptr;
    QObject::connect(&window_.Results(), &CResultsPage::SelectedEntryChanged,
                     [&](const ScanEntry* e) { announced = e; });
    const std::vector<QString> names = Names(*List()->Model());
    // Selects B.JPEG by its position in the current order, since the list's order is not fixed by
    // this test.
    List()->SelectRow(int(std::find(names.begin(), names.end(), "B.JPEG") - names.begin()));
    ASSERT_NE(announced, nullptr);
    auto* filter = window_.Find<QLineEdit>("FilterEdit");
    // Only "B.JPEG" contains "jpe" when case is ignored, so the selected row stays listed and
    // stays selected.
    filter->setText("jpe");
    EXPECT_EQ(Names(*List()->Model()), std::vector<QString>{"B.JPEG"});
    ASSERT_NE(window_.Results().SelectedEntry(), nullptr);
    EXPECT_STREQ(window_.Results().SelectedEntry()->name, "B.JPEG");
    EXPECT_EQ(announced, window_.Results().SelectedEntry());
    // "a.j" keeps only a.jpg, so the selected B.JPEG is filtered away and null is announced.
    filter->setText("a.j");
    EXPECT_EQ(Names(*List()->Model()), std::vector<QString>{"a.jpg"});
    EXPECT_EQ(window_.Results().SelectedEntry(), nullptr);
    EXPECT_EQ(announced, nullptr);
}

TEST_F(Results, FilesWithoutExtensionShowOnlyWhenOtherFilesAreChosen) {
    // With Other unchecked, the filter passed to the engine lacks ".other", so README and x.zzz
    // are never handed out.
    window_.SetCheckState("ChkOther", Qt::Unchecked);
    ASSERT_EQ(window_.SelectedExtensions().count("other"), 0u);
    AddVolume(new CResultEngine({Entry("a.jpg", 1), Entry("README", 2), Entry("x.zzz", 3)}), 5);
    Load(1);  // the search asks only for the chosen types
    EXPECT_TRUE(Tree()->FindNode("NodeOther")->isHidden());
    EXPECT_EQ(Node("unknow"), nullptr);
    EXPECT_EQ(Tree()->FindNode("NodePhoto")->text(0), Msg("MSG0807") + " (1)");
}

TEST_F(Results, HeaderClicksSortBothWaysWithTheArrow) {
    // Sizes, dates and name cases are chosen so that each column sorts the three rows in a
    // different order.
    AddVolume(new CResultEngine({Entry("b.jpg", 3000, 5, 1, FileTime(2015, 10, 1)),
                                 Entry("A.jpg", 100, 5, 2, FileTime(2015, 3, 7)),
                                 Entry("c.JPG", 2000, 5, 3, FileTime(2014, 12, 31))}),
              5);
    Load(3);
    struct Case {
        const char* header;
        std::vector<QString> order;
        Qt::SortOrder arrow;
    };
    const Case cases[] = {
        {"Size", {"b.jpg", "c.JPG", "A.jpg"}, Qt::DescendingOrder},  // largest first
        {"Size", {"A.jpg", "c.JPG", "b.jpg"}, Qt::AscendingOrder},
        {"ModifiedTime", {"b.jpg", "A.jpg", "c.JPG"}, Qt::DescendingOrder},  // 2015-10-1 newest
        {"ModifiedTime", {"c.JPG", "A.jpg", "b.jpg"}, Qt::AscendingOrder},
        {"FileName", {"A.jpg", "b.jpg", "c.JPG"}, Qt::AscendingOrder},  // case-blind A to Z
        {"FileName", {"c.JPG", "b.jpg", "A.jpg"}, Qt::DescendingOrder},
    };
    for (const Case& c : cases) {
        ClickHeader(c.header);
        EXPECT_EQ(Names(*List()->Model()), c.order) << c.header;
        EXPECT_TRUE(List()->header()->isSortIndicatorShown());
        EXPECT_EQ(List()->header()->sortIndicatorSection(), List()->ColumnOf(c.header));
        EXPECT_EQ(List()->header()->sortIndicatorOrder(), c.arrow) << c.header;
    }
    // After the last case, c.JPG is first, and its date cell is DateText of its modified time.
    EXPECT_EQ(List()->Model()->index(0, CFileListModel::kModified).data().toString(),
              QString::fromStdString(DateText(FileTime(2014, 12, 31), false)));
}

TEST_F(Results, DiskRowLoadsEveryVolumeAndAMediumThatGoesTakesItsFilesAlong) {
    auto* list = window_.Find<CDiskListUI>("DiskList");
    auto* disk = new QTreeWidgetItem(list, {"disk"});
    std::vector<CResultEngine*> engines;
    for (uint16_t number : {5, 6}) {
        window_.Targets().push_back(std::make_unique<ScanTarget>());
        ScanTarget* target = window_.Targets().back().get();
        // Each volume gets its own offset and number, and its entries carry the same number as
        // their source.
        target->volume = ScanVolume{1, 2048u * number, 4096, number};
        engines.push_back(
            new CResultEngine({Entry(number == 5 ? "a.jpg" : "b.jpg", 1024, number, 1),
                               Entry("c.pdf", 10, number, 2)}));
        target->engine.reset(engines.back());
        CDiskListUI::SetTarget(new QTreeWidgetItem(disk, {"volume"}), target);
    }
    // Selecting the disk row, not a volume row, loads both volumes: 2 entries each.
    list->setCurrentItem(disk);
    Load(4);
    EXPECT_EQ(Node("jpg")->text(0), "JPG/JPEG (2)");
    QTest::mouseClick(window_.FindControl("ChkAllListSel"), Qt::LeftButton);
    ClickBox(Node("pdf"));
    // Two jpgs of 1024 plus two pdfs of 10 give 2068 bytes, which is 2.02 KB over 4 files.
    EXPECT_EQ(window_.Text("SelectedFileInfo"), Summary("2.02 KB", 4));
    const auto checked = window_.Results().CheckedEntries();
    ASSERT_EQ(checked.size(), 4u);
    // Identity order puts source 5 before source 6, so the first entry comes from the first engine
    // and the last from the second.
    EXPECT_EQ(checked[0].engine, engines[0]);
    EXPECT_EQ(checked[3].engine, engines[1]);

    // Emits the disk list's signal directly, as when volume 6's medium goes away.
    emit window_.Disks().TargetsRemoved({6});
    EXPECT_EQ(window_.Results().Results().size(), 2u);
    EXPECT_EQ(Node("jpg")->text(0), "JPG/JPEG (1)");
    // What stays checked is a.jpg and c.pdf, 1034 bytes, which is 1.01 KB over 2 files.
    EXPECT_EQ(window_.Text("SelectedFileInfo"), Summary("1.01 KB", 2));
    EXPECT_TRUE(window_.Text("Txt2").contains(">2<"));
    for (const auto& c : window_.Results().CheckedEntries()) EXPECT_EQ(c.engine, engines[0]);
}

// A scan continued in a later run: the store's records carry the number the image had then.
TEST_F(Results, EntriesOfAScanFromAnEarlierRunLeadToTheirTargetsEngine) {
    // The entries carry source 1002 while the target's volume is number 7.
    auto* engine = new CResultEngine({Entry("a.jpg", 10, 1002, 1), Entry("b.jpg", 20, 1002, 2)});
    ScanTarget* target = AddVolume(engine, 7);
    Load(2);
    for (const ScanEntry& e : window_.Results().Results()) {
        // After the load, each entry's source is the target's id, and EngineOf finds the target's
        // engine from it.
        EXPECT_EQ(e.sourceId, target->SourceId());
        EXPECT_EQ(window_.Results().EngineOf(e), engine);
    }
}

TEST_F(Results, SelectedFolderRowSaysItIsAFolder) {
    ScanEntry folder = Entry("DCIM", 0, 5, 2);
    // A folder with no extension is listed under the UNKNOW node.
    folder.isFolder = 1;
    AddVolume(new CResultEngine({Entry("a.jpg", 10, 5, 1), folder}), 5);
    Load(2);
    const ScanEntry* announced = nullptr;
    QObject::connect(&window_.Results(), &CResultsPage::SelectedEntryChanged,
                     [&](const ScanEntry* e) { announced = e; });
    Tree()->setCurrentItem(Node("unknow"));
    List()->SelectRow(0);
    ASSERT_NE(announced, nullptr);
    EXPECT_STREQ(announced->name, "DCIM");
    EXPECT_EQ(window_.Text("PreviewEdit"), Msg("MSG0904"));
    EXPECT_EQ(List()->Model()->index(0, CFileListModel::kType).data().toString(), "folder");
    // A folder's size cell is left empty.
    EXPECT_EQ(List()->Model()->index(0, CFileListModel::kSize).data().toString(), "");
}

TEST_F(Results, OutOfMemoryDuringTheLoadShowsWhatWasReadAndSaysSo) {
    auto* engine = new CResultEngine({Entry("a.jpg", 1), Entry("b.jpg", 2), Entry("c.jpg", 3)});
    // Throws before c.jpg, so the load keeps a.jpg and b.jpg.
    engine->pauseAfter = 2;
    engine->throwBadAlloc = true;
    AddVolume(engine, 5);
    QString message;
    // Answers the message box that reports the memory failure and captures its text.
    test::AnswerNextMessageBox("okbtn", &message);
    Load(2);
    EXPECT_TRUE(test::WaitFor([&] { return !message.isEmpty(); }));
    EXPECT_EQ(message, Msg("MSG0816"));
    EXPECT_EQ(window_.Results().LoadError(), kErrorNotEnoughMemory);
    EXPECT_EQ(List()->Model()->Rows(), 2);
}

// A FAT image made by the real tools, files deleted with mtools, scanned by the fast engine.
TEST_F(Results, ScannedFatImageShowsItsDeletedFilesByTypeWithTheirSizes) {
    const std::filesystem::path image = dir_.path() / "card.img";
    const std::filesystem::path files = dir_.path() / "files";
    std::filesystem::create_directories(files);
    const std::string img = test::ShellQuote(image.string());
    // ImageMagick's convert makes two JPEGs and one PNG whose sizes the scan must report.
    ASSERT_TRUE(test::RunOrFail("convert -size 64x48 gradient:red-blue " +
                                test::ShellQuote((files / "holiday.jpg").string()) +
                                " && convert -size 80x60 plasma:fractal -seed 3 " +
                                test::ShellQuote((files / "beach.jpg").string()) +
                                " && convert -size 32x32 xc:green " +
                                test::ShellQuote((files / "icon.png").string())));
    test::WriteWholeFile(files / "notes.txt", std::vector<uint8_t>(3000, 'n'));
    // A 32 MiB FAT16 image made with --invariant; mtools copies in the four files and then deletes
    // them. mtools_skip_check=1 lets mtools accept the image without its usual disk checks.
    ASSERT_TRUE(test::RunOrFail("truncate -s 32M " + img + " && mkfs.fat -F 16 --invariant " + img +
                                " >/dev/null && mtools_skip_check=1 mcopy -i " + img + " " +
                                test::ShellQuote((files / "holiday.jpg").string()) + " " +
                                test::ShellQuote((files / "beach.jpg").string()) + " " +
                                test::ShellQuote((files / "icon.png").string()) + " " +
                                test::ShellQuote((files / "notes.txt").string()) +
                                " ::/ && mtools_skip_check=1 mdel -i " + img +
                                " ::/holiday.jpg ::/beach.jpg ::/icon.png ::/notes.txt"));
    ScanLogCatalogue* catalogue = ScanLogCatalogue::GetCatalogue();
    ASSERT_NE(catalogue, nullptr);
    // Starts a new log folder before the scan.
    catalogue->BeginNewLogFolder();
    // 1001 is the image number that is set on the target below.
    std::unique_ptr<IFileRecoveryParse> engine = OpenImageRecovery(image, 1001, 0);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), kErrorSuccess);

    // The target carries the image path and number and takes ownership of the scanned engine.
    window_.Targets().push_back(std::make_unique<ScanTarget>());
    ScanTarget* target = window_.Targets().back().get();
    target->imagePath = image;
    target->imageNumber = 1001;
    target->engine = std::move(engine);
    auto* list = window_.Find<CDiskListUI>("DiskList");
    auto* group = new QTreeWidgetItem(list, {"Image File"});
    auto* row = new QTreeWidgetItem(group, {"card.img"});
    CDiskListUI::SetTarget(row, target);
    list->setCurrentItem(row);
    Load(4);

    EXPECT_EQ(Tree()->FindNode("NodePhoto")->text(0), Msg("MSG0807") + " (3)");
    ASSERT_NE(Node("jpg"), nullptr);
    EXPECT_EQ(Node("jpg")->text(0), "JPG/JPEG (2)");
    EXPECT_EQ(Node("png")->text(0), "PNG Graphics Files (1)");
    EXPECT_EQ(Node("txt")->text(0), "TXT Files (1)");
    // The listed sizes are the files' own.
    std::multiset<uint64_t> sizes, expected;
    // The jpg node is listed, so only the two JPEG rows are measured.
    for (int r = 0; r < List()->Model()->Rows(); ++r)
        sizes.insert(List()->Model()->EntryAt(r)->size);
    for (const char* name : {"holiday.jpg", "beach.jpg"})
        expected.insert(std::filesystem::file_size(files / name));
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(List()->Model()->index(0, CFileListModel::kSize).data().toString(),
              QString::fromStdString(SizeText(List()->Model()->EntryAt(0)->size)));
    EXPECT_EQ(window_.Results().EngineOf(*List()->Model()->EntryAt(0)), target->engine.get());
    // Times show whole in the skin's font, seconds included.
    const int margin =
        2 * (List()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, List()) + 1);
    for (int column : {CFileListModel::kModified, CFileListModel::kCreated}) {
        const QString time = List()->Model()->index(0, column).data().toString();
        // A 19-character time carries the date and the time down to seconds.
        EXPECT_EQ(time.size(), 19) << time.toStdString();
        EXPECT_GE(List()->header()->sectionSize(column),
                  List()->fontMetrics().horizontalAdvance(time) + margin)
            << time.toStdString();
    }
    // Scrolled sideways past the check boxes, the list keeps its row height when it is laid
    // out again (it measured the rows by the columns in view and cut the names in half).
    auto rowHeight = [&] {
        QTest::qWait(20);  // the delayed layout after the reset
        return List()->visualRect(List()->Model()->index(0, CFileListModel::kName)).height();
    };
    const int height = rowHeight();
    QScrollBar* sideways = List()->horizontalScrollBar();
    sideways->setValue(sideways->maximum());
    // Scrolled past the check column, so the boxes are out of view when the filter resets the
    // list.
    ASSERT_GT(sideways->value(), List()->header()->sectionSize(CFileListModel::kCheck));
    window_.Find<QLineEdit>("FilterEdit")->setText(".jpg");
    EXPECT_EQ(List()->Model()->Rows(), 2);
    EXPECT_EQ(rowHeight(), height);
    // Another type is listed from its first column, check boxes in view.
    Tree()->setCurrentItem(Node("png"));
    // Selecting another type scrolls back to the first column.
    EXPECT_EQ(sideways->value(), 0);
}

}  // namespace
}  // namespace keldrin
