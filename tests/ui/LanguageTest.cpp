/*
 * Tests the language store and its text files. They check how CLanguageManager reads config.ini
 * and a language's ini file, falls back to English or the layout's own texts, and writes a new
 * choice. When the program folder is not writable, the choice goes to the per-user folder, which
 * is read first on the next start. A change relabels the open main window at once and popups when
 * they next open. The shipped English and German files must hold every message the program looks
 * up, each with exactly the conversions its caller passes. FormatText and CProfileFile writing are
 * checked directly.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <fstream>
#include <functional>

#include "TempDir.h"
#include "UiTestSupport.h"
#include "app/FormatText.h"
#include "app/LanguageManager.h"
#include "app/ProfileFile.h"
#include "app/windows/MainWnd.h"
#include "app/windows/MessageBox.h"
#include "app/windows/ScanProcessWnd.h"

namespace keldrin {
namespace {

void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Used as both uid and gid for the unprivileged child, and as owner of the per-user folder.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened gives an empty string, so a missing config fails the find checks
// instead of throwing.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LanguageStore, FollowsTheProfileRules) {
    test::TempDir dir;
    // "Other" has no "=", so it is listed with its own name as its label. Test.ini repeats
    // [Messages], and the test expects a key from the repeated section to be empty.
    Write(dir / "config.ini",
          "[DefaultLanguage]\nDefault=Test\n[Languages]\nTest=Test language\nOther\n");
    Write(dir / "Languages/Test.ini",
          "[Messages]\nMSG0101=a=b=c\nMSG0102=first\nMSG0102=second\n[MainWnd]\nBtnScan=Go\n"
          "[Messages]\nMSG0103=from a repeated section\n");
    // Folders are given as the program folder, then the per-user folder.
    CLanguageManager language({dir.path(), dir / "user"});
    language.Load();
    EXPECT_EQ(language.CurrentLanguage(), "Test");
    ASSERT_EQ(language.Languages().size(), 2);
    EXPECT_EQ(language.Languages()[0], qMakePair(QString("Test"), QString("Test language")));
    EXPECT_EQ(language.Languages()[1], qMakePair(QString("Other"), QString("Other")));
    EXPECT_EQ(language.Message("MSG0101"), "a=b=c");  // the first "=" splits
    EXPECT_EQ(language.Message("MSG0102"), "first");  // the first duplicate wins
    EXPECT_EQ(language.Message("MSG0103"), "");       // a missing key is empty
    EXPECT_EQ(language.Message("MSG9999"), "");
    EXPECT_EQ(language.Section("MainWnd").value("BtnScan"), "Go");
    EXPECT_TRUE(language.Section("NoSuchWindow").isEmpty());
}

TEST(LanguageStore, MissingFilesGiveEnglishAndEmptyTexts) {
    test::TempDir dir;
    CLanguageManager language({dir.path(), dir / "user"});
    language.Load();
    EXPECT_EQ(language.CurrentLanguage(), "English");
    EXPECT_TRUE(language.Languages().isEmpty());
    EXPECT_EQ(language.Message("MSG0401"), "");
}

TEST(LanguageStore, MissingLanguageFileLeavesTheLayoutTexts) {
    test::TempDir dir;
    // No Languages/Klingon.ini exists, so every message is empty and the window keeps its layout
    // texts.
    Write(dir / "config.ini", "[DefaultLanguage]\nDefault=Klingon\n");
    // Replaces the process-wide manager that the windows read their texts from.
    CLanguageManager::InstallInstance(
        std::make_unique<CLanguageManager>(CLanguageManager::Folders{dir.path(), dir / "user"}));
    CMainWnd window;
    ASSERT_TRUE(window.Create());
    window.show();
    QTest::qWait(50);
    EXPECT_EQ(window.Text("BtnScan"), "Scan");  // the layout's own text
    EXPECT_EQ(window.Text("LblProductName"), "");
}

TEST(LanguageStore, ChangeRewritesConfigAndEveryTextOfTheMainWindow) {
    // A source with no engines, so the scan window ends at once with kResultNoEngine instead of
    // scanning the image.
    test::CTestEngineSource noEngines;
    test::TempDir dir;
    test::InstallLanguageFolder(dir.path());
    CMainWnd window;
    ASSERT_TRUE(window.Create());
    window.show();
    QTest::qWait(50);
    EXPECT_EQ(window.Text("BtnScan"), "Scan");
    EXPECT_EQ(window.Text("PhotoTitle"), "Photos");
    window.OpenAssistMenu();
    ASSERT_NE(window.AssistMenu(), nullptr);
    auto* german = window.AssistMenu()->findChild<QAction*>("German");
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(german->text(), "Deutsch");
    german->trigger();
    // The change is posted, not applied at once, so the wait lets the event loop deliver it before
    // the texts are read.
    QTest::qWait(50);  // WM_LANGUAGE_CHANGED is posted
    EXPECT_NE(Read(dir / "config.ini").find("Default=German"), std::string::npos);
    EXPECT_NE(Read(dir / "config.ini").find("German=Deutsch"), std::string::npos);
    EXPECT_EQ(CLanguageManager::Instance().CurrentLanguage(), "German");
    EXPECT_EQ(window.Text("BtnScan"), "Durchsuchen");
    EXPECT_EQ(window.Text("PhotoTitle"), "Fotos");
    EXPECT_EQ(window.Text("BtnStart"), "Suche starten");
    window.ShowPage(1);
    EXPECT_EQ(window.Text("Txt1"), CLanguageManager::Instance().Message("MSG0501"));
    // Popups take the new texts when they are next opened.
    CMessageBox box;
    ASSERT_TRUE(box.Build(CMessageBox::kQuestion, &window, "?"));
    box.show();
    QTest::qWait(20);
    EXPECT_EQ(box.Text("title"), "Frage");
    EXPECT_EQ(box.Text("cancelbtn"), "Nein");
    CScanProcessWnd scan;
    scan.SetEngineSource(&noEngines);
    ScanTarget image;
    image.imagePath = dir / "card.img";
    scan.AddTarget(&image);
    ASSERT_TRUE(scan.Create(&window, CScanProcessWnd::kWidth, CScanProcessWnd::kHeight));
    EXPECT_EQ(scan.ShowModal(), CScanProcessWnd::kResultNoEngine);
    EXPECT_EQ(scan.Text("Title"), "Dateien suchen");
}

// Runs check as an unprivileged user in a child process when the tests run as root, who writes
// through any permission bits; otherwise in this process. Returns check's answer (0 = passed).
int RunUnprivileged(const std::function<int()>& check) {
    // Without root, permission bits already bind, so check runs in place. Codes 100 to 102 mark a
    // failed fork, privilege drop or wait, apart from check's own 1 to 6. setgroups and setgid
    // must come before setuid, since after setuid the process may no longer change its groups.
    if (geteuid() != 0) return check();
    const pid_t child = fork();
    if (child < 0) return 100;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(101);
        _exit(check());
    }
    int status = 0;
    // A child ended by a signal counts as a failure, not as a pass.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 102;
    return WEXITSTATUS(status);
}

TEST(LanguageStore, UnwritableProgramFolderWritesThePerUserConfig) {
    test::TempDir dir;
    test::InstallLanguageFolder(dir.path());
    namespace fs = std::filesystem;
    // The program folder is readable by everyone and writable by nobody but its owner (or, when
    // the tests are not root, by no one); the per-user folder belongs to the user the check
    // runs as.
    fs::create_directories(dir / "user");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path()))
        fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir / "config.ini", fs::perms(0444));
    // As root, only the per-user folder goes to kNobody, so the child can write there but not in
    // the program folder. Without root, 0555 removes write access even for the owner.
    if (geteuid() == 0) {
        ASSERT_EQ(chown((dir / "user").c_str(), kNobody, kNobody), 0);
    } else {
        fs::permissions(dir.path(), fs::perms(0555));
    }
    // Snapshot kept so the check can prove the program's config was left as it was (answer 3).
    const std::string before = Read(dir / "config.ini");
    const int failed = RunUnprivileged([&] {
        CLanguageManager language({dir.path(), dir / "user"});
        language.Load();
        if (!language.ChangeLanguage("German")) return 1;
        if (Read(dir / "user/config.ini").find("Default=German") == std::string::npos) return 2;
        if (Read(dir / "config.ini") != before) return 3;
        if (language.CurrentLanguage() != "German") return 4;
        if (language.Message("MSG0401").isEmpty()) return 5;
        // The per-user choice is read before the program's on the next start.
        CLanguageManager restarted({dir.path(), dir / "user"});
        restarted.Load();
        return restarted.CurrentLanguage() == "German" ? 0 : 6;
    });
    // Gives write access back so that the temporary folder can be removed.
    fs::permissions(dir.path(), fs::perms(0700));
    EXPECT_EQ(failed, 0);
}

// The texts each Part formats, with the arguments it passes; every other message holds no
// conversion at all.
TEST(LanguageFiles, EveryFormatAcceptsExactlyItsArguments) {
    // Each value has one letter per conversion, in order, and is compared with what
    // FormatConversions reports for the line. A key missing from this map must report none.
    const std::map<QString, QString> formats = {
        {"MSG0307", "s"}, {"MSG0308", "ss"},   {"MSG0309", "s"},  {"MSG0506", "s"},
        {"MSG0509", "s"}, {"MSG0701", "c"},    {"MSG0702", "i"},  {"MSG0710", "s"},
        {"MSG0711", "s"}, {"MSG0802", "s"},    {"MSG0804", "si"}, {"MSG0906", "i"},
        {"MSG0907", "s"}, {"MSG1102", "iiii"}, {"MSG1201", "c"},  {"MSG1202", "i"},
        {"MSG1203", "s"},
    };
    // Every message key the program looks up, as ranges of the same group.
    const std::pair<int, int> ranges[] = {{101, 104},   {202, 214},   {216, 221},   {301, 309},
                                          {401, 405},   {501, 509},   {601, 602},   {701, 711},
                                          {801, 805},   {807, 816},   {901, 907},   {1005, 1007},
                                          {1101, 1104}, {1201, 1207}, {1209, 1209}, {1212, 1226}};
    // The ranges expand to 4+13+6+9+5+9+2+11+5+10+7+3+4+7+1+15 = 111 keys. The count check catches
    // a mistyped range.
    QStringList required;
    for (const auto& [first, last] : ranges)
        for (int n = first; n <= last; ++n) required << QString("MSG%1").arg(n, 4, 10, QChar('0'));
    ASSERT_EQ(required.size(), 111);
    const std::filesystem::path folder = std::filesystem::path(KELDRIN_APP_RESOURCES) / "Languages";
    for (const char* file : {"English.ini", "German.ini"}) {
        CProfileFile profile;
        ASSERT_TRUE(profile.Load(folder / file)) << file;
        const CProfileFile::Section* messages = profile.FindSection("Messages");
        ASSERT_NE(messages, nullptr);
        for (const QString& key : required)
            EXPECT_FALSE(profile.GetString("Messages", key).isEmpty())
                << file << " " << key.toStdString();
        // Every line in Messages is checked, including keys the program never looks up.
        for (const CProfileFile::Line& line : messages->lines) {
            QString kinds;
            ASSERT_TRUE(FormatConversions(line.value, &kinds))
                << file << " " << line.key.toStdString();
            const auto it = formats.find(line.key);
            EXPECT_EQ(kinds, it == formats.end() ? QString() : it->second)
                << file << " " << line.key.toStdString();
        }
        for (const char* section :
             {"MainWnd", "MessageBox", "MenuWnd", "ScanWnd", "SearchProcessWnd",
              "RecoverProcessWnd", "PreviewProcessWnd", "CreateImageWnd"})
            EXPECT_NE(profile.FindSection(section), nullptr) << file << " " << section;
    }
}

TEST(LanguageFiles, GermanWordsEveryTextEnglishHas) {
    const std::filesystem::path folder = std::filesystem::path(KELDRIN_APP_RESOURCES) / "Languages";
    CProfileFile english, german;
    ASSERT_TRUE(english.Load(folder / "English.ini"));
    ASSERT_TRUE(german.Load(folder / "German.ini"));
    // Checked from English to German only, so German may carry extra keys.
    for (const QString& name : english.SectionNames()) {
        ASSERT_NE(german.FindSection(name), nullptr) << name.toStdString();
        for (const CProfileFile::Line& line : english.FindSection(name)->lines)
            EXPECT_FALSE(german.GetString(name, line.key).isEmpty())
                << name.toStdString() << " " << line.key.toStdString();
    }
}

TEST(FormatText, SurvivesTextsThatDoNotMatchTheirArguments) {
    EXPECT_EQ(FormatText("Drive %c: now", {QChar('E')}), "Drive E: now");
    EXPECT_EQ(FormatText("%d of %d: %d ok, %d failed", {1, 2, 1, 0}), "1 of 2: 1 ok, 0 failed");
    EXPECT_EQ(FormatText("%s in %d", {QString("3.00 KB"), 3}), "3.00 KB in 3");
    // An argument that runs out leaves its %s empty, unknown conversions stay as written, and %%
    // becomes a single %.
    EXPECT_EQ(FormatText("%s %s %n %p %%", {QString("only one")}), "only one  %n %p %");
    // An argument of the wrong type is printed as it is, instead of failing.
    EXPECT_EQ(FormatText("%d", {QString("text")}), "text");
    EXPECT_EQ(FormatText("%I64u/%05d", {42ull, 7}), "42/00007");
}

TEST(ProfileFile, WriteKeepsOtherLinesAndAddsMissingSections) {
    test::TempDir dir;
    Write(dir / "a.ini", "; comment\n[DefaultLanguage]\nDefault=English\n[Languages]\nEnglish=E\n");
    // Section and key are matched ignoring case. The existing line is rewritten with the key as
    // passed, so it becomes "default=German", and a missing section is appended after a blank
    // line.
    ASSERT_TRUE(CProfileFile::WriteString(dir / "a.ini", "defaultlanguage", "default", "German"));
    ASSERT_TRUE(CProfileFile::WriteString(dir / "a.ini", "New", "Key", "v"));
    EXPECT_EQ(
        Read(dir / "a.ini"),
        "; comment\n[DefaultLanguage]\ndefault=German\n[Languages]\nEnglish=E\n\n[New]\nKey=v\n");
}

}  // namespace
}  // namespace keldrin
