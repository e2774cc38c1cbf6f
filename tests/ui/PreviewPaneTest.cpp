/*
 * Checks the picture loader and the read-only preview pane against images made on the fly by
 * ImageMagick's convert tool: a 640 by 480 gradient, a 2 by 2 green square and a transparent 8 by
 * 8 square. Both tests skip when convert is missing. Loading tests cover decoding, what counts as
 * a loaded size, broken files and background fill; the pane test covers plain text, picture
 * scaling and clearing.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Fixtures.h"
#include "TempDir.h"
#include "ui/PictureObject.h"
#include "ui/RichEditUI.h"

namespace keldrin {
namespace {

class PreviewPane : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!test::HaveTool("convert")) GTEST_SKIP() << "no ImageMagick";
        Make("photo.jpg", "-size 640x480 gradient:red-blue");
        Make("dot.png", "-size 2x2 xc:green");
        Make("clear.png", "-size 8x8 xc:none");
    }
    void Make(const char* name, const std::string& args) {
        // The output path is shell-quoted because the command goes through the shell.
        ASSERT_TRUE(test::RunOrFail("convert " + args + " " + test::ShellQuote(Path(name))));
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    QString QPath(const char* name) const { return QString::fromStdString(Path(name)); }

    test::TempDir dir_;
};

TEST_F(PreviewPane, PictureObjectLoadsWithQtReadersAndTellsUnloadedOnes) {
    ui::CPictureObject photo;
    ASSERT_TRUE(photo.Load(QPath("photo.jpg")));
    EXPECT_EQ(photo.Rect(), QRect(0, 0, 640, 480));
    EXPECT_TRUE(ui::IsLoadedPictureRect(photo.Rect()));

    // Decoding works, but IsLoadedPictureRect rejects a 2 by 2 rect.
    ui::CPictureObject dot;  // decodes, but 2 by 2 counts as not loaded
    ASSERT_TRUE(dot.Load(QPath("dot.png")));
    EXPECT_FALSE(ui::IsLoadedPictureRect(dot.Rect()));

    // A cut-off JPEG and a text file named like a picture.
    std::vector<uint8_t> head = test::ReadWholeFile(dir_ / "photo.jpg");
    // Keeps the first 64 bytes of a real JPEG: a valid start with no full image after it.
    head.resize(64);
    test::WriteWholeFile(dir_ / "cut.jpg", head);
    test::WriteWholeFile(dir_ / "text.png", {'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"cut.jpg", "text.png", "missing.png"}) {
        ui::CPictureObject broken;
        EXPECT_FALSE(broken.Load(QPath(name))) << name;
        EXPECT_TRUE(broken.Rect().isEmpty()) << name;
        EXPECT_FALSE(ui::IsLoadedPictureRect(broken.Rect())) << name;
    }

    // Transparent pixels show the background colour.
    ui::CPictureObject clear;
    // The second option caps the height, as the 60 in the pane test shows; -1 leaves a dimension
    // unset, and the colour fills transparent pixels.
    ASSERT_TRUE(clear.Load(QPath("clear.png"), {-1, -1, QColor(0x11, 0x22, 0x33)}));
    EXPECT_EQ(clear.Image().pixelColor(3, 3), QColor(0x11, 0x22, 0x33));
}

TEST_F(PreviewPane, ShowsPlainTextAndPicturesScaledToItsWidth) {
    ui::CRichEditUI pane;
    pane.resize(300, 240);
    pane.show();
    QTest::qWait(20);
    EXPECT_TRUE(pane.isReadOnly());

    // Markup and the address stay literal text; the pane adds no link.
    pane.ShowText("<b>not markup</b> http://example.invalid");
    pane.ShowText("");  // adds nothing
    pane.ShowText("second line", ui::CRichEditUI::Align::kCenter, 600);
    EXPECT_EQ(pane.toPlainText(), "<b>not markup</b> http://example.invalid\nsecond line");
    EXPECT_FALSE(pane.toHtml().contains("href"));

    ui::CPictureObject photo;
    ASSERT_TRUE(photo.Load(QPath("photo.jpg")));
    const QRect shown = pane.InsertPicture(photo);
    EXPECT_LE(shown.width(), pane.viewport()->width());
    EXPECT_GT(shown.width(), 100);
    // The photo is 640 by 480, so height is width times 3/4: a width of 280 gives 210.
    EXPECT_NEAR(shown.height(), shown.width() * 3 / 4, 1);  // the aspect is kept
    EXPECT_EQ(pane.LastPictureRect(), shown);

    ui::CPictureObject limited;
    ASSERT_TRUE(limited.Load(QPath("photo.jpg"), {-1, 60, Qt::white}));
    EXPECT_EQ(pane.InsertPicture(limited).height(), 60);
    // An empty picture inserts nothing and returns a null rect.
    EXPECT_TRUE(pane.InsertPicture(ui::CPictureObject()).isNull());

    pane.Clear();
    EXPECT_TRUE(pane.toPlainText().isEmpty());
    EXPECT_TRUE(pane.LastPictureRect().isNull());
}

}  // namespace
}  // namespace keldrin
