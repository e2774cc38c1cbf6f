// The menu of "BtnAssist": help, questions, about, support, the language submenu and exit.
#include <QAbstractButton>
#include <QActionGroup>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <filesystem>

#include "app/windows/AboutWnd.h"
#include "app/windows/MainWnd.h"
#include "app/windows/WindowMessages.h"
#include "platform/AppPaths.h"
#include "ui/Skin.h"

namespace keldrin {

// The menu is rebuilt on every opening: the previous one is scheduled for deletion, and the new
// one's actions and submenus get their texts from the MenuWnd section, matched by object name.
void CMainWnd::OpenAssistMenu() {
    if (menu_) menu_->deleteLater();
    menu_ = LoadMenu("xml/menu_assist.xml");
    CLanguageManager& language = CLanguageManager::Instance();
    const TextTable& texts = language.Section("MenuWnd");
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
        if (auto* action = menu_->findChild<QAction*>(it.key())) action->setText(it.value());
        if (auto* sub = menu_->findChild<QMenu*>(it.key())) sub->setTitle(it.value());
    }
    // The language submenu is refilled from the language manager. Each action carries the language
    // name both as its object name and as its "language" property, which OnMenuItem uses to tell
    // it from other items.
    if (auto* languages = menu_->findChild<QMenu*>("item_language")) {
        languages->clear();
        for (const auto& [name, display] : language.Languages()) {
            QAction* item = languages->addAction(display);
            item->setObjectName(name);
            item->setProperty("language", name);
            // Only the current language gets the marker icon.
            if (name == language.CurrentLanguage()) item->setIcon(ui::SkinIcon("point.png"));
            connect(item, &QAction::triggered, this,
                    [this, item] { SendNotify(ui::kNotifyMenuItem, item->objectName(), item); });
        }
    }
    QWidget* button = FindControl("BtnAssist");
    // The menu opens at the button's lower left corner, or at the window's position when the
    // button is missing.
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : pos();
    menu_->popup(at);
}

void CMainWnd::OnMenuItem(const QString& name, QObject* item) {
    if (menu_) menu_->close();
    // Language items are tested first, by their property, because their object names are language
    // names, not item names.
    if (item && item->property("language").isValid()) {
        CLanguageManager::Instance().ChangeLanguage(item->property("language").toString());
        // The change is posted as a message, so whatever follows it happens when this window
        // handles that message.
        PostWindowMessage(this, WM_LANGUAGE_CHANGED);
    } else if (name == "item_help") {
        OpenGuide(QString());
    } else if (name == "item_faq") {
        OpenGuide("faq");
    } else if (name == "item_support") {
        OpenGuide("support");
    } else if (name == "item_about") {
        ShowAbout();
    } else if (name == "item_exit") {
        Close(0);  // hides the window and ends its loop
        emit QuitRequested();
    }
}

void CMainWnd::OpenGuide(const QString& section) {
    // The user guide ships beside the program; there is no web address to guess.
    QUrl url = QUrl::fromLocalFile(
        QString::fromStdString((ProgramFolder() / "Help" / "UserGuide.html").string()));
    // A non-empty section becomes the URL fragment, for example "#faq".
    if (!section.isEmpty()) url.setFragment(section);
    QDesktopServices::openUrl(url);
}

void CMainWnd::ShowAbout() {
    // The signal is emitted before the modal about window is created and shown.
    emit AboutRequested();
    CAboutWnd about;
    if (about.Create(this, CAboutWnd::kWidth, CAboutWnd::kHeight)) about.ShowModal();
}

}  // namespace keldrin
