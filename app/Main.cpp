/*
 * Builds the main window and runs its opening sequence. The first call of instance() constructs
 * it, which lays out the content area and then fills it with the page stack and the info bar;
 * after that it is shown and Event_Open runs the update check, writes the version and selects the
 * drop page. From then on the current page of the stack steers the window: each change of page
 * arrives in ppMain_Change, which refills the list when needed and renames the third panel. The
 * menu bar is shared with MainMenuBar, so the menu accessors look their items up there by object
 * name.
 */
#include "Main.h"

#include "App.h"
#include "EdgeLocks.h"
#include "InfoBar.h"
#include "MainMenuBar.h"
#include "OvraCheck.h"
#include "ccDropFile.h"
#include "ccTheList.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStackedWidget>

namespace {
// Becomes null by itself when the window is deleted, so existing() then yields nullptr and not a
// dangling pointer.
QPointer<Main> shared;
}

std::function<void(const QString &)> Main::UpdateCheck = [](const QString &appName) { Ovra::OvraCheck(appName); };

Main *Main::instance()
{
    if (shared)
        return shared;
    auto *window = new Main;
    // Stored before the window is shown and opened: code that runs during the update check and
    // calls instance() gets this window and does not start a second one.
    shared = window;
    window->show();
    window->Event_Open();
    return window;
}

Main *Main::existing()
{
    return shared;
}

void Main::destroyInstance()
{
    // Without a window this deletes a null pointer, which does nothing, so a repeated call is
    // harmless.
    delete shared.data();
}

Main::Main()
{
    setObjectName(QStringLiteral("Main"));
    // The order matters: Layout makes the content widget that CreateControls uses as the parent of
    // the pages and the bar.
    Layout();
    CreateControls();
}

Main::~Main()
{
    // The menu bar is shared with the application and outlives the window.
    if (MainMenuBar *bar = MainMenuBar::existing(); bar && bar->parent() == this)
        bar->setParent(nullptr);
}

void Main::Layout()
{
    setMenuBar(MainMenuBar::instance());
    setWindowTitle(kTitle);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setAutoFillBackground(true);
    QPalette p = content->palette();
    p.setColor(QPalette::Window, Qt::white);
    content->setPalette(p);
    content->setMinimumSize(64, 64);
    content->setMaximumSize(32000, 32000);
    content->resize(600, 400);
    setCentralWidget(content);
    // The sizes are those of the content area; the menu bar comes on top.
    const int menuHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    // With a menu bar 22 pixels high inside the window this gives 600 by 422, and the move below
    // goes 300 left and 211 up from the screen's centre. A native menu bar takes no room, so its
    // height counts as 0.
    resize(600, 400 + menuHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(300, (400 + menuHeight) / 2));
    }
}

void Main::CreateControls()
{
    _CreateControls0();
}

void Main::_CreateControls0()
{
    pages = new QStackedWidget(content);
    pages->setObjectName(QStringLiteral("ppMain"));
    pages->setGeometry(20, 20, 560, 353);
    EdgeLocks::Lock(pages, true, true, true, true);
    // The indexes must come in ascending order. An index beyond the stack's end only appends, so
    // inserting the list page first would give it index 0.
    for (const int index : {kDropPage, kListPage}) {
        auto *page = new QWidget;
        page->resize(pages->size());
        pages->insertWidget(index, page);
    }
    pages->setCurrentIndex(kDropPage);
    // Connected only after the pages are in: adding the first page already emits currentChanged,
    // and ppMain_Change would then use the info bar, which is not made yet.
    connect(pages, &QStackedWidget::currentChanged, this, [this] { ppMain_Change(pages); });

    // Page coordinates: the pages lie at 20, 20 in the window.
    dropFile = new ccDropFile(pages->widget(kDropPage));
    dropFile->setGeometry(20, 20, 520, 313);
    EdgeLocks::Lock(dropFile, true, true, true, true);

    theList = new ccTheList(pages->widget(kListPage));
    theList->setGeometry(20, 20, 520, 313);
    EdgeLocks::Lock(theList, true, true, true, true);

    bar = new InfoBar(content);
    bar->setObjectName(QStringLiteral("iBar"));
    bar->setGeometry(0, 385, 100, 15);
    EdgeLocks::Lock(bar, true, false, false, true);
    bar->TextColor = 0x00666666;
    bar->BackgroundColor = 0x00FFFFFF;
    bar->OutlineColor = 0x00E6E6E6;
    bar->setNumberPanels(3);
    // The second text stands until Event_Open writes the real version, the third until the page
    // changes.
    bar->setText(QStringLiteral("Tolvaro 2,Version x.x.x,Drop File"));
    bar->setOrientation(QStringLiteral("l,c,r"));
    bar->Event_Open();

    setTabOrder(pages, bar);
}

QAction *Main::menuItem(const char *name) const
{
    // The cast fails, and the result is nullptr, when the window's menu bar is not a MainMenuBar;
    // an unknown name gives nullptr too.
    const auto *bar = qobject_cast<MainMenuBar *>(menuBar());
    return bar ? bar->Item(QLatin1String(name)) : nullptr;
}

QMenu *Main::EditMenu() const
{
    return menuBar()->findChild<QMenu *>(QStringLiteral("EditMenu"));
}
QAction *Main::EditSelectAll() const { return menuItem("EditSelectAll"); }
QAction *Main::EditSeparator2() const { return menuItem("EditSeparator2"); }
QAction *Main::EditClear() const { return menuItem("EditClear"); }
QAction *Main::EditPaste() const { return menuItem("EditPaste"); }
QAction *Main::EditCopy() const { return menuItem("EditCopy"); }
QAction *Main::EditCut() const { return menuItem("EditCut"); }
QAction *Main::EditSeparator1() const { return menuItem("EditSeparator1"); }
QAction *Main::EditUndo() const { return menuItem("EditUndo"); }
QMenu *Main::FileMenu() const
{
    return menuBar()->findChild<QMenu *>(QStringLiteral("FileMenu"));
}
QAction *Main::FileQuit() const { return menuItem("FileQuit"); }

QString Main::VersionText(qint64 major, qint64 minor, qint64 bug)
{
    return QStringLiteral("Version %1.%2.%3").arg(major).arg(minor).arg(bug);
}

void Main::Event_Open()
{
    {
        // The check's waits for the server hold back the user's input but not drag and drop: a
        // file dropped meanwhile would be shown and then put away when the check ends. The page
        // refuses drops until the check is over, however it ends.
        const QPointer<ccDropFile> page = dropFile;
        // The previous state is kept and put back, so a page that was refusing drops before the
        // check still refuses them after it.
        const bool tookDrops = page->acceptDrops();
        page->setAcceptDrops(false);
        const auto restore = qScopeGuard([page, tookDrops] {
            if (page)
                page->setAcceptDrops(tookDrops);
        });
        if (UpdateCheck)
            UpdateCheck(QStringLiteral("Tolvaro2"));
    }
    InfoBar *info = iBar();
    const App &app = App::instance();
    info->SetPanelText(2, VersionText(app.MajorVersion(), app.MinorVersion(), app.BugVersion()), 0);
    // Emits nothing when the drop page is already current; the third panel then keeps its text.
    ppMain()->setCurrentIndex(kDropPage);
}

void Main::ppMain_Change(QStackedWidget *panel)
{
    const int page = panel->currentIndex();
    if (page == kDropPage) {
        iBar()->SetPanelText(3, QStringLiteral("Drop File"), 0);
    } else if (page == kListPage) {
        // The list is rebuilt on arrival at the page, from whatever reader Common::CSV holds at
        // that moment. An index that is neither page, such as -1 for an empty stack, is ignored.
        TheList()->Update();
        iBar()->SetPanelText(3, QStringLiteral("CSV List"), 0);
    }
}
