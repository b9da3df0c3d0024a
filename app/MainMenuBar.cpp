/*
 * Builds the File and Edit menus and keeps the Edit items' enabled state in line with the focused
 * text field. Focus changes, clipboard changes, edits in the watched field and the opening of the
 * Edit menu all end in UpdateEditItems. The editing actions look up the focused field when they
 * are triggered, so no field is stored between calls.
 */
#include "MainMenuBar.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

namespace {
// Cleared by itself if the bar is deleted by a parent window, so that instance never returns a
// dangling pointer.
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
    // Both sources belong to the application object, which must therefore exist before the first
    // call to instance.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { followFocus(now); });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &MainMenuBar::UpdateEditItems);
    UpdateEditItems();
}

QAction *MainMenuBar::build(QMenu *menu, const QString &name, const QString &text, const QString &shortcut)
{
    QAction *item = nullptr;
    // A text of "-" stands for a separator. It is named like the other items, so Item finds it
    // too.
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
    QAction *clear = build(edit, QStringLiteral("EditClear"), QStringLiteral("&Delete"));
    build(edit, QStringLiteral("EditSeparator2"), QStringLiteral("-"));
    QAction *all = build(edit, QStringLiteral("EditSelectAll"), QStringLiteral("Select &All"), QStringLiteral("Ctrl+A"));

    // Wraps an edit operation into a slot. The field is looked up at the time of the trigger;
    // without a focused line edit the operation is skipped, but the items are still refreshed. The
    // operation is captured by value because this helper is gone when the slot runs.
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
    // Catches changes that none of the watched signals report, such as a field turned read-only.
    // The signals are still needed, since shortcuts work without opening the menu and a disabled
    // item's shortcut does nothing.
    connect(edit, &QMenu::aboutToShow, this, &MainMenuBar::UpdateEditItems);
}

QMenu *MainMenuBar::Menu(const QString &name) const
{
    return findChild<QMenu *>(name);
}

QAction *MainMenuBar::Item(const QString &name) const
{
    // A menu's own name gives the action that opens it; otherwise its entries are searched. The
    // first match wins, so names must be unique across the menus.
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
    // Null when nothing has the focus or the focused widget is not a line edit.
    return qobject_cast<QLineEdit *>(QApplication::focusWidget());
}

void MainMenuBar::followFocus(QWidget *now)
{
    // The previous field's connections go first, so that at most one field is watched and
    // returning to a field does not connect it twice.
    for (const auto &c : watchedConnections)
        disconnect(c);
    watchedConnections.clear();
    // Selection and cursor moves are watched as well as the text, since Cut, Copy and Delete
    // depend on the selection.
    if (QLineEdit *watched = qobject_cast<QLineEdit *>(now)) {
        watchedConnections << connect(watched, &QLineEdit::textChanged, this, &MainMenuBar::UpdateEditItems)
                           << connect(watched, &QLineEdit::selectionChanged, this, &MainMenuBar::UpdateEditItems)
                           << connect(watched, &QLineEdit::cursorPositionChanged, this, &MainMenuBar::UpdateEditItems);
    }
    UpdateEditItems();
}

void MainMenuBar::UpdateEditItems()
{
    QLineEdit *f = focusedField();
    const bool field = f != nullptr;
    // Each flag is false without a field, and the conditions below test a flag before using f, so
    // the null pointer is never followed.
    const bool writable = field && !f->isReadOnly();
    const bool selection = field && f->hasSelectedText();
    // Fields that mask their input allow neither Cut nor Copy, while Delete stays available for a
    // selection.
    const bool visibleText = field && f->echoMode() == QLineEdit::Normal;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const bool clipText = clipboard && !clipboard->text().isEmpty();
    // Names with no matching item are passed over. Of the conditions below, Select All is on only
    // while something is left to select: for "abc" it is on with "ab" selected and off with "abc"
    // selected or an empty field.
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
