/*
 * Builds and runs the program's modal message box. Show makes a box on the stack, and Build
 * normalises the kind and loads that kind's layout file and title text. Build also parents the box
 * as a frameless dialog over the owner's top window and centres it; ShowModal then runs it. When
 * the window-init notification arrives, the shared and per-kind button texts are applied.
 * FitMessage then rewraps the message and grows the box downwards when more lines are needed. The
 * OK button closes with 1, while Cancel, the close button and Escape close with 2.
 */
#include "app/windows/MessageBox.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>

#include "app/LanguageManager.h"
#include "app/windows/PopUpWnd.h"

namespace keldrin {
namespace {

// Any kind outside 1 to 4 becomes Error, so 0 and 7 both give kError, and LayoutOf and TitleKeyOf
// never reach an unknown kind.
int Normalised(int kind) {
    return kind >= 1 && kind <= 4 ? kind : CMessageBox::kError;
}

}  // namespace

QString CMessageBox::LayoutOf(int kind) {
    switch (Normalised(kind)) {
        case kConfirm:
            return "MessageBox_Confirm.xml";
        case kInformation:
            return "MessageBox_Information.xml";
        case kWarning:
            return "MessageBox_Warning.xml";
        case kQuestion:
            return "MessageBox_Question.xml";
        default:
            return "MessageBox_Error.xml";
    }
}

QString CMessageBox::TitleKeyOf(int kind) {
    switch (Normalised(kind)) {
        case kConfirm:
            return "MSG0402";
        case kInformation:
            return "MSG0403";
        case kWarning:
            return "MSG0405";
        case kQuestion:
            return "MSG0404";
        default:
            return "MSG0401";
    }
}

CMessageBox::CMessageBox() {
    setObjectName(kWindowClass);
}

bool CMessageBox::Build(int kind, QWidget* owner, const QString& message) {
    kind_ = Normalised(kind);
    const TextTable& messages = CLanguageManager::Instance().Section("Messages");
    // With a null owner the box becomes a top-level dialog.
    setParent(owner ? owner->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    // A layout that fails to load ends the build, and Show then reports 2 as if the box had been
    // cancelled.
    if (!LoadLayout("xml/" + LayoutOf(kind_))) return false;
    resize(kWidth, kHeight);
    SetText("title", CLanguageManager::Text(messages, TitleKeyOf(kind_)));
    message_ = message;
    owner_ = owner;
    // Ignoring the horizontal size hint keeps a long message from making the label ask for more
    // width than the fixed 400-pixel box.
    if (auto* label = Find<QLabel>("message"))
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    SetText("message", message);
    CentreWindow(this, owner);
    return true;
}

// Runs at window init, after layout and texts are in place, so the label's width is known.
void CMessageBox::FitMessage() {
    auto* label = Find<QLabel>("message");
    if (!label) return;
    // Lines wrap only between words: a word wider than the line (a long path) may break
    // anywhere. The box grows downwards when the text needs more lines than it has.
    const QFontMetrics metrics(label->font());
    const int room = label->contentsRect().width();
    QString shown;
    for (const QString& word : message_.split(' ')) {
        if (!shown.isEmpty()) shown += ' ';
        // A word wider than the line gets a zero-width space after every character, so it can
        // break anywhere. The check is skipped while the label has no width yet (room 0).
        if (room > 0 && metrics.horizontalAdvance(word) > room) {
            for (QChar c : word) shown += QString(c) + QChar(0x200B);
        } else {
            shown += word;
        }
    }
    label->setText(shown);
    // For example, text that needs 80 pixels in a 48-pixel label grows the box by 32 pixels and
    // centres it again.
    const int missing = label->heightForWidth(label->width()) - label->height();
    if (missing > 0) {
        resize(kWidth, height() + missing);
        CentreWindow(this, owner_);
    }
}

int CMessageBox::Show(int kind, QWidget* owner, const QString& message) {
    CMessageBox box;
    if (!box.Build(kind, owner, message)) return 2;
    return box.ShowModal();
}

void CMessageBox::Notify(ui::TNotifyUI& msg) {
    if (msg.type == ui::kNotifyWindowInit) {
        // The shared button texts, then those of this kind's own layout ("No" of a question).
        CLanguageManager& language = CLanguageManager::Instance();
        ApplyTexts(language.Section("MessageBox"));
        // The section named after the layout file without its extension, for example
        // "MessageBox_Question", is applied after the shared one, so its texts win.
        ApplyTexts(language.Section(QFileInfo(LayoutOf(kind_)).completeBaseName()));
        FitMessage();
    } else if (msg.type == ui::kNotifyClick) {
        if (msg.sender == "closebtn" || msg.sender == "cancelbtn")
            Close(2);
        else if (msg.sender == "okbtn")
            Close(1);
    }
}

// Only Escape is consumed here, closing with 2; Return, Enter and every other key pass on.
bool CMessageBox::KeyFilter(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Close(2);
        return true;
    }
    return false;
}

}  // namespace keldrin
