/*
 * Builds the shared File and Edit menus and keeps the Edit items in step with one text field. Each
 * change of the application's focus goes through followFocus, which decides whether that field is
 * replaced, kept or dropped; watch then moves the signal connections and the event filter to the
 * new one. Signals from the field and the clipboard, and the opening of the Edit menu, lead to
 * UpdateEditItems, which works out anew what is enabled. A triggered item acts on the same watched
 * field. Items are found by object name, so the names given while building must match those used
 * for lookup.
 */
#include "MainMenuBar.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>

namespace {
// Cleared by itself if a parent deletes the bar, so the next instance() makes a new one.
QPointer<MainMenuBar> shared;
}

MainMenuBar *MainMenuBar::instance()
{
    if (!shared)
        shared = new MainMenuBar;
    return shared;
}

MainMenuBar *MainMenuBar::existing()
{
    return shared;
}

void MainMenuBar::destroyInstance()
{
    delete shared.data();
}

MainMenuBar::MainMenuBar()
{
    setObjectName(QStringLiteral("MainMenuBar"));
    Untitled0();
    Untitled1();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { followFocus(now); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &MainMenuBar::UpdateEditItems);
    // Needs both menus built, since the items are looked up by name; it sets their first state,
    // before any focus or clipboard signal has come.
    UpdateEditItems();
}

QAction *MainMenuBar::build(QMenu *menu, const QString &name, const QString &text, const QString &shortcut)
{
    QAction *item = nullptr;
    // A text of "-" makes a separator, which still gets its object name and so can be found
    // through Item.
    if (text == QLatin1String("-")) {
        item = menu->addSeparator();
    } else {
        item = menu->addAction(text);
    }
    item->setObjectName(name);
    item->setVisible(true);
    if (!shortcut.isEmpty())
        item->setShortcut(QKeySequence(shortcut));
    return item;
}

void MainMenuBar::Untitled0()
{
    QMenu *file = addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    // The menu and its action share one name: Menu() searches for the QMenu, while Item() returns
    // the action.
    file->menuAction()->setObjectName(QStringLiteral("FileMenu"));
    QAction *quit = build(file, QStringLiteral("FileQuit"), QStringLiteral("&Quit"), QStringLiteral("Ctrl+Q"));
    quit->setMenuRole(QAction::QuitRole);
    // Queued, so the quit runs from the event loop after the menu has finished handling the click.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void MainMenuBar::Untitled1()
{
    QMenu *edit = addMenu(QStringLiteral("&Edit"));
    edit->setObjectName(QStringLiteral("EditMenu"));
    edit->menuAction()->setObjectName(QStringLiteral("EditMenu"));
    // Ctrl stands for the command key here, as Qt maps it on each platform.
    QAction *undo = build(edit, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QStringLiteral("Ctrl+Z"));
    build(edit, QStringLiteral("EditSeparator1"), QStringLiteral("-"));
    QAction *cut = build(edit, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QStringLiteral("Ctrl+X"));
    QAction *copy = build(edit, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QStringLiteral("Ctrl+C"));
    QAction *paste = build(edit, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QStringLiteral("Ctrl+V"));
    // Has no shortcut, so the Delete key goes straight to the focused widget.
    QAction *clear = build(edit, QStringLiteral("EditClear"), QStringLiteral("&Delete"));
    build(edit, QStringLiteral("EditSeparator2"), QStringLiteral("-"));
    QAction *all = build(edit, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"), QStringLiteral("Ctrl+A"));

    // Wraps an editing operation into a slot. The field is looked up when the item is triggered,
    // not when it is connected, so one connection serves whichever field is watched then; without
    // a field the operation is skipped.
    const auto onField = [this](auto op) {
        return [this, op] {
            if (QLineEdit *f = focusedField())
                op(f);
            UpdateEditItems();
        };
    };
    connect(undo, &QAction::triggered, this, onField([](QLineEdit *f) { f->undo(); }));
    connect(cut, &QAction::triggered, this, onField([](QLineEdit *f) { f->cut(); }));
    connect(copy, &QAction::triggered, this, onField([](QLineEdit *f) { f->copy(); }));
    connect(paste, &QAction::triggered, this, onField([](QLineEdit *f) { f->paste(); }));
    connect(clear, &QAction::triggered, this, onField([](QLineEdit *f) { f->del(); }));
    connect(all, &QAction::triggered, this, onField([](QLineEdit *f) { f->selectAll(); }));
    // Catches changes that none of the watched signals report, such as a field being made
    // read-only.
    connect(edit, &QMenu::aboutToShow, this, &MainMenuBar::UpdateEditItems);
}

QMenu *MainMenuBar::Menu(const QString &name) const
{
    return findChild<QMenu *>(name);
}

QAction *MainMenuBar::Item(const QString &name) const
{
    // A menu's own name is tested before the names of its items. The search covers all menus below
    // the bar and ends in nullptr for an unknown name.
    for (QMenu *menu : findChildren<QMenu *>()) {
        if (menu->objectName() == name)
            return menu->menuAction();
        for (QAction *a : menu->actions())
            if (a->objectName() == name)
                return a;
    }
    return nullptr;
}

QLineEdit *MainMenuBar::focusedField() const
{
    return watched;
}

bool MainMenuBar::holdsMenuFocus(const QWidget *widget) const
{
    if (widget == this)
        return true;
    // A null widget, as when the application loses the focus altogether, counts as outside the
    // menus, so followFocus then drops the field.
    const QMenu *menu = widget ? qobject_cast<const QMenu *>(widget->window()) : nullptr;
    return menu && findChildren<QMenu *>().contains(menu);
}

void MainMenuBar::followFocus(QWidget *now)
{
    // The bar takes the focus for the keyboard's menu navigation and gives it back when that
    // ends: the field that had it stays the one the items act on.
    if (QLineEdit *field = qobject_cast<QLineEdit *>(now))
        watch(field);
    else if (!holdsMenuFocus(now))
        watch(nullptr);
    UpdateEditItems();
}

void MainMenuBar::watch(QLineEdit *field)
{
    // Going on with the same field would connect its signals a second time, and each change would
    // then update the items twice.
    if (field == watched)
        return;
    // The handles may belong to a field that has since been deleted; disconnecting those has no
    // effect.
    for (const auto &c : watchedConnections)
        disconnect(c);
    watchedConnections.clear();
    // Null if the old field is already gone, in which case there is no filter to take off.
    if (watched)
        watched->removeEventFilter(this);
    watched = field;
    if (!field)
        return;
    field->installEventFilter(this);
    watchedConnections << connect(field, &QLineEdit::textChanged, this, &MainMenuBar::UpdateEditItems)
                       << connect(field, &QLineEdit::selectionChanged, this, &MainMenuBar::UpdateEditItems)
                       << connect(field, &QLineEdit::cursorPositionChanged, this, &MainMenuBar::UpdateEditItems);
}

bool MainMenuBar::eventFilter(QObject *object, QEvent *event)
{
    // A field drops its selection when it loses the focus to the bar, though not to a menu opened
    // with the mouse; it keeps it for the bar as well, so that Copy and Cut from the keyboard have
    // something to act on. The field hears of the loss as it would for that menu.
    if (object == watched && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() == Qt::MenuBarFocusReason) {
        // The substitute passes through this same filter, but its reason is the popup one, so the
        // test above fails and it reaches the field; there is no endless loop. Returning true then
        // keeps the original event from the field.
        QFocusEvent asForAMenu(QEvent::FocusOut, Qt::PopupFocusReason);
        QCoreApplication::sendEvent(object, &asForAMenu);
        return true;
    }
    return QMenuBar::eventFilter(object, event);
}

void MainMenuBar::UpdateEditItems()
{
    QLineEdit *f = focusedField();
    const bool field = f != nullptr;
    // Each test starts with the null check, so without a field every flag is false and f is not
    // touched.
    const bool writable = field && !f->isReadOnly();
    const bool selection = field && f->hasSelectedText();
    // A password field with a selection has Cut and Copy disabled, yet Delete stays enabled if the
    // field is writable.
    const bool visibleText = field && f->echoMode() == QLineEdit::Normal;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    // A clipboard that holds only an image has no text, so Paste is off.
    const bool clipText = clipboard && !clipboard->text().isEmpty();
    // Select All is on only while it would change something: for the text "abc" it is enabled with
    // "ab" selected and disabled with "abc" selected or with an empty field.
    const auto set = [this](const char *name, bool on) {
        if (QAction *a = Item(QLatin1String(name)))
            a->setEnabled(on);
    };
    set("EditUndo", writable && f->isUndoAvailable());
    set("EditCut", writable && selection && visibleText);
    set("EditCopy", selection && visibleText);
    set("EditPaste", writable && clipText);
    set("EditClear", writable && selection);
    set("EditSelectAll", field && !f->text().isEmpty() && f->selectedText() != f->text());
}
