#pragma once
// The main window: the page panel with the drop page and the list page, and the info bar at its
// foot. Opening it runs the update check, then shows the version and the drop page.
#include <QMainWindow>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QStackedWidget;
class ccDropFile;
class ccTheList;
class InfoBar;

class Main : public QMainWindow
{
    Q_OBJECT
public:
    // The main window, made (and so shown and opened) on the first call.
    static Main *instance();
    // The window if it exists, without making one.
    static Main *existing();
    // Closes and deletes the window (at the end of the run, and between tests).
    static void destroyInstance();

    // The window's title, which the program's message boxes carry too.
    inline static const QString kTitle = QStringLiteral("Tolvaro");
    // The pages of ppMain.
    static constexpr int kDropPage = 0;
    static constexpr int kListPage = 1;

    // What the open handler runs first; the update check unless replaced (tests keep it offline).
    static std::function<void(const QString &)> UpdateCheck;

    ~Main() override;

    QStackedWidget *ppMain() const { return pages; }
    ccDropFile *DropFile() const { return dropFile; }
    ccTheList *TheList() const { return theList; }
    InfoBar *iBar() const { return bar; }

    QMenu *EditMenu() const;
    QAction *EditSelectAll() const;
    QAction *EditSeparator2() const;
    QAction *EditClear() const;
    QAction *EditPaste() const;
    QAction *EditCopy() const;
    QAction *EditCut() const;
    QAction *EditSeparator1() const;
    QAction *EditUndo() const;
    QMenu *FileMenu() const;
    QAction *FileQuit() const;

    void ppMain_Change(QStackedWidget *panel);
    void Event_Open();

    static QString VersionText(qint64 major, qint64 minor, qint64 bug);

private:
    Main();
    void Layout();
    void CreateControls();
    void _CreateControls0();
    QAction *menuItem(const char *name) const;

    QWidget *content = nullptr;
    QStackedWidget *pages = nullptr;
    ccDropFile *dropFile = nullptr;
    ccTheList *theList = nullptr;
    InfoBar *bar = nullptr;
};
