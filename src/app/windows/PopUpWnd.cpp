/*
 * Shared base of the pop-up dialogs. Create parents the window as a frameless dialog over the
 * owner's top window, then loads skinFile_, sizes the window and centres it. Notify routes
 * window-init to OnWindowInit and clicks to OnClick. OnClick closes with 1 for "okbtn" and 2 for
 * the close or cancel button, and Escape also gives 2.
 */
#include "app/windows/PopUpWnd.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "app/LanguageManager.h"

namespace keldrin {

// Centres on the owner's top window only while the owner is visible, otherwise on the primary
// screen's available area. With neither, the area stays invalid and the window is not moved.
void CentreWindow(QWidget* window, QWidget* owner) {
    QRect area;
    if (owner && owner->isVisible()) {
        area = owner->window()->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(area.center());
        window->move(frame.topLeft());
    }
}

CPopUpWnd::CPopUpWnd() = default;

bool CPopUpWnd::Create(QWidget* owner, int width, int height) {
    owner_ = owner;
    setParent(owner ? owner->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    setObjectName(WindowClassName());
    if (!LoadLayout(skinFile_)) return false;
    resize(width, height);
    CentreWindow(this, owner);
    return true;
}

void CPopUpWnd::ApplyLanguageSection(const QString& name) {
    ApplyTexts(CLanguageManager::Instance().Section(name));
}

void CPopUpWnd::Notify(ui::TNotifyUI& msg) {
    if (msg.type == ui::kNotifyWindowInit)
        OnWindowInit();
    else if (msg.type == ui::kNotifyClick)
        OnClick(msg);
}

void CPopUpWnd::OnClick(ui::TNotifyUI& msg) {
    if (msg.sender == "closebtn" || msg.sender == "cancelbtn")
        Close(2);
    else if (msg.sender == "okbtn")
        Close(1);
}

bool CPopUpWnd::KeyFilter(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        Close(2);
        return true;
    }
    // Return and Enter are swallowed without closing the window.
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

QStringList CPopUpWnd::CaptionBlockers() const {
    return {"QAbstractButton", "QLineEdit"};
}

}  // namespace keldrin
