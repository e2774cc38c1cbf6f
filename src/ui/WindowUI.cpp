/*
 * A frameless window built from a compiled-in layout that turns its controls' signals into named
 * TNotifyUI notifications and sets controls by object name. LoadLayout loads the root, fills
 * nested includes, reads the caption area and wires each control once, after which SendNotify
 * hands clicks, selection, hover, timer and menu events to the virtual Notify. Check groups keep
 * an "all" box in step with its members, and groupUpdateDepth_ stops the changes a group makes
 * itself from feeding back. ShowModal runs a nested event loop that Close ends with closeResult_,
 * and a close from the window system is turned into a "closebtn" click.
 */
#include "ui/WindowUI.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/NamedItems.h"
#include "ui/Skin.h"
#include "ui/UiLoader.h"

namespace keldrin::ui {
namespace {

// Marks a widget as already wired, so wiring a tree again never connects its signals twice.
constexpr const char* kWiredProperty = "_keldrinWired";

// Forwards hovering over buttons as "onhot"/"offhot" to the window.
class HotFilter : public QObject {
public:
    static constexpr const char* kName = "_keldrinHotFilter";
    explicit HotFilter(CWindowUI* window) : QObject(window), window_(window) {
        setObjectName(kName);
    }
    // Disabled widgets send no hover notifications.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isEnabled()) {
            if (event->type() == QEvent::Enter)
                window_->SendNotify(kNotifyHot, watched->objectName(), watched);
            else if (event->type() == QEvent::Leave)
                window_->SendNotify(kNotifyOffHot, watched->objectName(), watched);
        }
        // Returning false lets the event go on to the button, so its own hover handling still
        // runs.
        return false;
    }

private:
    CWindowUI* window_;
};

}  // namespace

CWindowUI::CWindowUI(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose, false);
}

CWindowUI::~CWindowUI() {
    // A window destroyed while ShowModal waits ends that loop with the last close result.
    if (loop_) loop_->exit(closeResult_);
}

bool CWindowUI::LoadLayout(const QString& layoutName) {
    CUiLoader loader;
    QString error;
    QWidget* root = loader.LoadLayout(layoutName, this, &error);
    if (!root) {
        qWarning("layout %s: %s", qPrintable(layoutName), qPrintable(error));
        return false;
    }
    // Includes are filled before wiring so that the controls of included layouts get wired too.
    FillIncludes(root);
    if (root_) root_->deleteLater();
    root_ = root;
    // A widget takes a new layout only when it has none, so the old one is deleted first.
    delete layout();
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(root_);
    if (objectName().isEmpty()) setObjectName(root_->objectName());
    // The "caption" property reads "left,top,right,bottom"; with "4,0,100,30" on an 800-pixel-wide
    // window, points with x from 4 to 699 and y from 0 to 29 drag the window.
    const QStringList caption = root_->property("caption").toString().split(',');
    if (caption.size() == 4) {
        caption_ = QMargins(caption[0].toInt(), caption[1].toInt(), caption[2].toInt(),
                            caption[3].toInt());
        captionSet_ = true;
    }
    if (root_->minimumWidth() > 0 || root_->minimumHeight() > 0)
        setMinimumSize(root_->minimumSize());
    WireControls(root_);
    // Runs after wiring; the "windowinit" notification follows later, on the first show.
    OnInitialise();
    return true;
}

void CWindowUI::FillIncludes(QWidget* under) {
    // A widget with the "include" property receives that layout as its only child; includes
    // may nest.
    QList<QWidget*> hosts;
    // Hosts are collected before any page is loaded, since loading adds children; includes inside
    // a page are handled by the recursive call on that page.
    for (QWidget* w : under->findChildren<QWidget*>())
        if (!w->property("include").toString().isEmpty()) hosts.append(w);
    for (QWidget* host : hosts) {
        const QString name = host->property("include").toString();
        // The property is cleared before loading so a later pass over the same tree never loads
        // the include again.
        host->setProperty("include", QString());
        CUiLoader loader;
        QString error;
        QWidget* page = loader.LoadLayout(name, host, &error);
        // A failed include leaves the host as it was, and the other hosts are still filled.
        if (!page) {
            qWarning("layout %s: %s", qPrintable(name), qPrintable(error));
            continue;
        }
        delete host->layout();
        auto* box = new QVBoxLayout(host);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        box->addWidget(page);
        FillIncludes(page);
    }
}

void CWindowUI::WireControls(QWidget* under) {
    // HotFilter has no meta-object of its own, so findChild<HotFilter*> would match any child;
    // it is found by its name instead.
    QObject* hot = findChild<QObject*>(HotFilter::kName, Qt::FindDirectChildrenOnly);
    if (!hot) hot = new HotFilter(this);
    QList<QWidget*> widgets = under->findChildren<QWidget*>();
    // The root is wired along with its descendants.
    widgets.prepend(under);
    // Controls of the program's own that notify by themselves have a signal
    // Notification(QString type, qint64 wParam); it is relayed with the control's name.
    static const QMetaMethod relay = staticMetaObject.method(
        staticMetaObject.indexOfSlot("RelayNotification(QString,qint64)"));
    for (QWidget* w : widgets) {
        // Skipping marked widgets makes repeated calls on an overlapping tree harmless.
        if (w->property(kWiredProperty).toBool()) continue;
        w->setProperty(kWiredProperty, true);
        if (const int signal = w->metaObject()->indexOfSignal("Notification(QString,qint64)");
            signal >= 0)
            connect(w, w->metaObject()->method(signal), this, relay);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, button] { SendNotify(kNotifyClick, button->objectName(), button); });
            // A check box reports stateChanged, which also covers the partial state; other
            // checkable buttons report toggled. A user click on either sends "click" as well as
            // "selectchanged".
            if (auto* check = qobject_cast<QCheckBox*>(button)) {
                connect(check, &QCheckBox::stateChanged, this, [this, check] {
                    SendNotify(kNotifySelectChanged, check->objectName(), check);
                });
            } else if (button->isCheckable()) {
                connect(button, &QAbstractButton::toggled, this, [this, button] {
                    SendNotify(kNotifySelectChanged, button->objectName(), button);
                });
            }
            // Only buttons report hovering.
            button->installEventFilter(hot);
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            connect(tree, &QTreeWidget::currentItemChanged, this,
                    [this, tree] { SendNotify(kNotifyItemSelect, tree->objectName(), tree); });
            connect(tree, &QTreeWidget::itemDoubleClicked, this,
                    [this, tree] { SendNotify(kNotifyItemDblClick, tree->objectName(), tree); });
        } else if (auto* stack = qobject_cast<QStackedWidget*>(w)) {
            connect(stack, &QStackedWidget::currentChanged, this, [this, stack] {
                SendNotify(kNotifySelectChanged, stack->objectName(), stack);
            });
        }
    }
}

QObject* CWindowUI::FindObject(const QString& name) const {
    // An empty name would make findChild match any object, so it is answered with null.
    if (name.isEmpty()) return nullptr;
    if (objectName() == name) return const_cast<CWindowUI*>(this);
    if (root_ && root_->objectName() == name) return root_;
    // The window and the root are checked first; otherwise the first descendant found with that
    // name is returned.
    return findChild<QObject*>(name);
}

QWidget* CWindowUI::FindControl(const QString& name) const {
    return qobject_cast<QWidget*>(FindObject(name));
}

bool CWindowUI::SetText(const QString& name, const QString& text) {
    QObject* object = FindObject(name);
    // A name that is no object, or is the window's own name, is offered to each widget that keeps
    // named items, and the first that accepts it wins.
    if (!object || object == this) {
        for (QWidget* w : findChildren<QWidget*>())
            if (auto* items = dynamic_cast<INamedItems*>(w);
                items && items->SetItemText(name, text))
                return true;
        return false;
    }
    if (auto* label = qobject_cast<QLabel*>(object)) {
        // Texts carry names read from a medium and the user's files: never markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object))
        button->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(object))
        group->setTitle(text);
    else if (auto* line = qobject_cast<QLineEdit*>(object))
        line->setText(text);
    else if (auto* edit = qobject_cast<QTextEdit*>(object))
        edit->setPlainText(text);
    else if (auto* action = qobject_cast<QAction*>(object))
        action->setText(text);
    else if (auto* menu = qobject_cast<QMenu*>(object))
        menu->setTitle(text);
    else if (auto* widget = qobject_cast<QWidget*>(object))
        widget->setWindowTitle(text);
    // True for any object found, even one of a type that takes no text here.
    return true;
}

bool CWindowUI::SetRichText(const QString& name, const QString& html) {
    auto* label = Find<QLabel>(name);
    // Anything but a label gets the text through SetText, as plain text.
    if (!label) return SetText(name, html);
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    return true;
}

QString CWindowUI::Text(const QString& name) const {
    QObject* object = FindObject(name);
    if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(object)) return group->title();
    if (auto* line = qobject_cast<QLineEdit*>(object)) return line->text();
    if (auto* edit = qobject_cast<QTextEdit*>(object)) return edit->toPlainText();
    if (auto* action = qobject_cast<QAction*>(object)) return action->text();
    if (auto* menu = qobject_cast<QMenu*>(object)) return menu->title();
    return QString();
}

bool CWindowUI::SetToolTip(const QString& name, const QString& text) {
    QWidget* w = FindControl(name);
    if (!w) return false;
    w->setToolTip(text);
    return true;
}

bool CWindowUI::SetVisible(const QString& name, bool visible) {
    QWidget* w = FindControl(name);
    if (!w) return false;
    w->setVisible(visible);
    return true;
}

bool CWindowUI::IsControlVisible(const QString& name) const {
    QWidget* w = FindControl(name);
    // Tests the control's own hidden flag, not whether its ancestors are shown.
    return w && !w->isHidden();
}

bool CWindowUI::SetEnabled(const QString& name, bool enabled) {
    QWidget* w = FindControl(name);
    if (!w) return false;
    w->setEnabled(enabled);
    return true;
}

bool CWindowUI::IsControlEnabled(const QString& name) const {
    QWidget* w = FindControl(name);
    return w && w->isEnabled();
}

const CWindowUI::CheckGroup* CWindowUI::GroupOfAll(const QString& name) const {
    for (const CheckGroup& g : groups_)
        if (g.all == name) return &g;
    return nullptr;
}

bool CWindowUI::SetCheckState(const QString& name, Qt::CheckState state) {
    auto* button = Find<QAbstractButton>(name);
    if (!button) return false;
    const CheckGroup* group = GroupOfAll(name);
    // Setting an "all" box checked or unchecked sets every member instead, then recomputes the box
    // once; raising groupUpdateDepth_ keeps each member's toggle from recomputing it midway. A
    // partial state falls through and sets the box itself.
    if (group && state != Qt::PartiallyChecked) {
        ++groupUpdateDepth_;
        // A member that is itself the "all" box of another group passes the state on to that
        // group's members.
        for (const QString& member : group->members) SetCheckState(member, state);
        --groupUpdateDepth_;
        UpdateGroupFromMembers(*group);
        return true;
    }
    if (auto* check = qobject_cast<QCheckBox*>(button))
        check->setCheckState(state);
    else
        button->setChecked(state != Qt::Unchecked);
    return true;
}

Qt::CheckState CWindowUI::CheckState(const QString& name) const {
    auto* button = Find<QAbstractButton>(name);
    if (!button) return Qt::Unchecked;
    if (auto* check = qobject_cast<QCheckBox*>(button)) return check->checkState();
    return button->isChecked() ? Qt::Checked : Qt::Unchecked;
}

void CWindowUI::BindCheckGroup(const QString& allName, const QStringList& memberNames) {
    groups_.append({allName, memberNames});
    const int index = groups_.size() - 1;
    for (const QString& member : memberNames) {
        if (auto* check = Find<QAbstractButton>(member)) {
            // The handler captures the group's index rather than a reference, because later
            // appends to groups_ may move its elements.
            connect(check, &QAbstractButton::toggled, this, [this, index] {
                if (groupUpdateDepth_ == 0) UpdateGroupFromMembers(groups_[index]);
            });
        }
    }
    if (auto* all = Find<QAbstractButton>(allName)) {
        connect(all, &QAbstractButton::clicked, this, [this, index, all] {
            const CheckGroup group = groups_[index];
            const Qt::CheckState state = all->isChecked() ? Qt::Checked : Qt::Unchecked;
            SetCheckState(group.all, state);
        });
    }
    // Brings the "all" box in line with the members as they stand when the group is bound.
    UpdateGroupFromMembers(groups_[index]);
}

// With three members present and two checked the box becomes partially checked; members not found
// are skipped, and with none present the box is left as it is.
void CWindowUI::UpdateGroupFromMembers(const CheckGroup& group) {
    int checked = 0;
    int present = 0;
    for (const QString& member : group.members) {
        if (!Find<QAbstractButton>(member)) continue;
        ++present;
        if (CheckState(member) == Qt::Checked) ++checked;
    }
    auto* all = Find<QCheckBox>(group.all);
    if (!all || present == 0) return;
    const Qt::CheckState state =
        checked == present ? Qt::Checked : (checked == 0 ? Qt::Unchecked : Qt::PartiallyChecked);
    // Raised so toggle handlers of member groups ignore the change this update makes itself.
    ++groupUpdateDepth_;
    all->setCheckState(state);
    --groupUpdateDepth_;
}

bool CWindowUI::SetProgress(const QString& name, int value) {
    auto* bar = Find<QProgressBar>(name);
    if (!bar) return false;
    // With a range of 0 to 100, a value of 130 shows as 100 and -5 as 0.
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
    return true;
}

bool CWindowUI::SetImage(const QString& name, const QString& imageName) {
    QWidget* w = FindControl(name);
    if (!w) return false;
    const QString path = SkinImagePath(imageName);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setPixmap(QPixmap(path));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setIcon(QIcon(path));
    } else {
        w->setAttribute(Qt::WA_StyledBackground, true);
        w->setStyleSheet(
            QString("#%1 { border-image: url(%2) 0 0 0 0 stretch stretch; }").arg(name, path));
    }
    w->setProperty("image", imageName);
    return true;
}

bool CWindowUI::SetTextColor(const QString& name, const QColor& color) {
    QWidget* w = FindControl(name);
    if (!w) return false;
    // Replaces the widget's whole style sheet, so an image set on it through a style sheet by
    // SetImage is dropped, and a later SetImage drops this colour.
    w->setStyleSheet(QString("color: %1;").arg(color.name(QColor::HexRgb)));
    return true;
}

void CWindowUI::ApplyTexts(const QMap<QString, QString>& texts) {
    for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) SetText(it.key(), it.value());
}

void CWindowUI::SetTimer(const QString& controlName, int id, int intervalMs) {
    // Timers are kept per control name and id; a timer is created on first use and only restarted,
    // with the new interval, on later calls.
    QTimer*& timer = timers_[controlName][id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, controlName, id] {
            // The control is looked up each time the timer fires, so the notification carries null
            // once it is gone; the id travels as wParam.
            SendNotify(kNotifyTimer, controlName, FindObject(controlName), id);
        });
    }
    timer->start(intervalMs);
}

void CWindowUI::KillTimers(const QString& controlName) {
    // Stops the timers but keeps them, so SetTimer can restart them.
    for (QTimer* timer : timers_.value(controlName)) timer->stop();
}

bool CWindowUI::IsTimerActive(const QString& controlName, int id) const {
    QTimer* timer = timers_.value(controlName).value(id);
    return timer && timer->isActive();
}

int CWindowUI::ShowModal() {
    // A window closed before, or closed by a handler that runs while it is shown, returns its
    // result without entering the loop.
    if (closed_) return closeResult_;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    loop_ = &loop;
    if (!closed_) loop.exec(QEventLoop::DialogExec);
    loop_ = nullptr;
    return closeResult_;
}

void CWindowUI::Close(int result) {
    // Only the first Close counts; later calls keep the first result.
    if (closed_) return;
    closed_ = true;
    closeResult_ = result;
    // closeEvent accepts while closing_ or closed_ is set, so closing here is not turned back into
    // a "closebtn" click.
    closing_ = true;
    hide();
    closing_ = false;
    if (loop_) loop_->exit(result);
}

QMenu* CWindowUI::LoadMenu(const QString& layoutName) {
    CUiLoader loader;
    QString error;
    auto* menu = new QMenu(this);
    QWidget* root = loader.LoadLayout(layoutName, menu, &error);
    // On failure an empty menu is returned, never null.
    if (!root) {
        qWarning("menu %s: %s", qPrintable(layoutName), qPrintable(error));
        return menu;
    }
    root->hide();
    menu->setObjectName(root->objectName());
    // A submenu's action takes the submenu's object name when it has none, so it can be reached by
    // name like the other actions.
    for (QMenu* sub : root->findChildren<QMenu*>())
        if (sub->menuAction()->objectName().isEmpty())
            sub->menuAction()->setObjectName(sub->objectName());
    for (QAction* action : root->actions()) menu->addAction(action);
    for (QAction* action : root->findChildren<QAction*>()) {
        // Actions that open a submenu send no notification; every other action sends "menuitem"
        // with its own name.
        if (action->menu()) continue;
        connect(action, &QAction::triggered, this,
                [this, action] { SendNotify(kNotifyMenuItem, action->objectName(), action); });
    }
    return menu;
}

void CWindowUI::SendNotify(const QString& type, const QString& sender, QObject* control,
                           qint64 wParam) {
    TNotifyUI msg{type, sender, control, wParam, 0};
    Notify(msg);
}

void CWindowUI::RelayNotification(const QString& type, qint64 wParam) {
    // sender() is null when this is called directly rather than through a signal, and then nothing
    // is sent.
    QObject* control = sender();
    if (control) SendNotify(type, control->objectName(), control, wParam);
}

void CWindowUI::Notify(TNotifyUI& msg) {
    // Here only clicks of the caption buttons are handled; maxbtn and restorebtn swap visibility
    // so one of them shows at a time.
    if (msg.type != kNotifyClick) return;
    if (msg.sender == "minbtn") {
        showMinimized();
    } else if (msg.sender == "maxbtn") {
        showMaximized();
        SetVisible("maxbtn", false);
        SetVisible("restorebtn", true);
    } else if (msg.sender == "restorebtn") {
        showNormal();
        SetVisible("maxbtn", true);
        SetVisible("restorebtn", false);
    } else if (msg.sender == "closebtn") {
        Close(0);
    }
}

// By default no key is consumed, so every key press goes to QWidget's handling.
bool CWindowUI::KeyFilter(QKeyEvent*) {
    return false;
}

QStringList CWindowUI::CaptionBlockers() const {
    // Class names of controls over which a press in the caption area does not drag the window.
    return {"QAbstractButton", "QLineEdit", "QTextEdit"};
}

bool CWindowUI::IsCaptionPoint(const QPoint& pos) const {
    if (!captionSet_) return false;
    if (pos.x() < caption_.left() || pos.x() >= width() - caption_.right()) return false;
    if (pos.y() < caption_.top() || pos.y() >= caption_.bottom()) return false;
    const QStringList blockers = CaptionBlockers();
    // Walks from the child under the point up to the window, so a press on a label inside a button
    // is blocked as well.
    for (QWidget* w = childAt(pos); w && w != this; w = w->parentWidget())
        for (const QString& cls : blockers)
            if (w->inherits(cls.toLatin1().constData())) return false;
    return true;
}

void CWindowUI::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!initSent_) {
        initSent_ = true;
        // Sent only on the first show, and queued so it arrives after showing has finished.
        QMetaObject::invokeMethod(
            this, [this] { SendNotify(kNotifyWindowInit, objectName(), this); },
            Qt::QueuedConnection);
    }
}

void CWindowUI::closeEvent(QCloseEvent* event) {
    // A close from the window system acts as the window's own close button, so that a window
    // with a worker asks before it goes.
    if (closing_ || closed_) {
        event->accept();
        return;
    }
    // The event is refused and a "closebtn" click sent instead, so the window closes only if
    // Notify goes on to call Close.
    event->ignore();
    SendNotify(kNotifyClick, "closebtn", FindObject("closebtn"));
}

void CWindowUI::keyPressEvent(QKeyEvent* event) {
    if (KeyFilter(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CWindowUI::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && IsCaptionPoint(event->position().toPoint())) {
        // The window system's own move is tried first; where it is not available the window is
        // moved by hand from the mouse moves.
        if (!(windowHandle() && windowHandle()->startSystemMove())) {
            dragging_ = true;
            // A window at (100,100) pressed at global (130,110) keeps the offset (30,10), so a
            // move to (400,300) places it at (370,290).
            dragOffset_ = event->globalPosition().toPoint() - pos();
        }
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CWindowUI::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CWindowUI::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void CWindowUI::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
}

}  // namespace keldrin::ui
