// Start-up of the main window, the shared menu bar, the version text, page changes and the
// application object's pending installation.
#include "AppTestSupport.h"

#include "BuildSettings.h"

#include "Common.h"
#include "InfoBar.h"
#include "MainMenuBar.h"
#include "RuntimeException.h"
#include "ccDropFile.h"
#include "ccTheList.h"
#include "ListBox.h"
#include "UpdateInitiater.h"
#include "tqCSVIn.h"

#include <QAction>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

// There is no init() that opens the window: several tests must set the update check or the version
// first, because Main::instance() uses both while it starts up.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    // The window goes, but the update check, the read file and the application object outlast it,
    // so each is put back by hand.
    void cleanup()
    {
        Main::destroyInstance();
        // The tests install lambdas that refer to their own local variables. Those are gone once
        // the test returns, so a later Main::instance() must not find the old lambda here.
        Main::UpdateCheck = [](const QString &) {};
        Common::CSV.reset();
        App::instance().setVersion(BuildSettings::MajorVersion, BuildSettings::MinorVersion, BuildSettings::BugVersion,
                                   BuildSettings::StageCode, BuildSettings::NonReleaseVersion);
    }

    void openRunsTheUpdateCheckFirstThenShowsVersionAndDropPage()
    {
        QString checkedFor;
        QString panel2DuringCheck;
        // The check runs while Main::instance() is still at work. The window already exists by
        // then and is reached through existing(), which lets the lambda record what the bar shows
        // at that moment.
        Main::UpdateCheck = [&](const QString &app) {
            checkedFor = app;
            panel2DuringCheck = Main::existing()->iBar()->GetPanelText(2);
        };
        Main *w = Main::instance();
        QCOMPARE(checkedFor, QStringLiteral("Tolvaro2"));
        // The placeholder seen during the check, against the real version seen afterwards, proves
        // the order: the check comes first and the version text second.
        QCOMPARE(panel2DuringCheck, QStringLiteral("Version x.x.x"));
        QCOMPARE(w->iBar()->GetPanelText(1), QStringLiteral("Tolvaro 2"));
        QCOMPARE(w->iBar()->GetPanelText(2), Main::VersionText(BuildSettings::MajorVersion, BuildSettings::MinorVersion,
                                                               BuildSettings::BugVersion));
        QCOMPARE(w->iBar()->GetPanelText(3), QStringLiteral("Drop File"));
        QCOMPARE(w->ppMain()->currentIndex(), Main::kDropPage);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Tolvaro"));
        QCOMPARE(Main::instance(), w);
    }

    // The check's waits hold back the user's input but not drag and drop: a file taken meanwhile
    // would be read and shown, and put away again when the check ends.
    void dropIsRefusedWhileTheUpdateCheckWaits()
    {
        RecordingDialogs dialogs;
        QTemporaryDir dir;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(writeFile(dir, QStringLiteral("early.csv"), "a,b\n1,2\n"))});
        const auto onDropPage = [](Main *w) {
            const QWidget *page = w->DropFile();
            return page->mapTo(w, page->rect().center());
        };
        // Starting from true makes the test fail if the drop is never tried during the check.
        bool takenDuringCheck = true;
        QList<int> pagesShown;
        // The window lives on until cleanup(), but pagesShown does not. The guard is declared
        // after the list and so destroyed before it, which ends the connection in time.
        QObject guard;
        Main::UpdateCheck = [&](const QString &) {
            Main *w = Main::existing();
            // Connecting inside the check leaves out page changes made earlier in the start-up, so
            // the list should stay empty until the drop that is taken.
            connect(w->ppMain(), &QStackedWidget::currentChanged, &guard, [&](int page) { pagesShown << page; });
            // The check's own kind of wait for the server.
            QEventLoop wait;
            // The timer fires once the wait below is running. The second timer ends the wait a
            // turn later, so work that a wrongly taken drop had queued would still run and be
            // noticed.
            QTimer::singleShot(0, &wait, [&] {
                takenDuringCheck = dropOnWindow(w, onDropPage(w), &data);
                QTimer::singleShot(0, &wait, &QEventLoop::quit);
            });
            // This flag holds back mouse and keyboard events only, while timers still fire, so the
            // drop can be tried from inside the wait.
            wait.exec(QEventLoop::ExcludeUserInputEvents);
        };
        Main *w = Main::instance();
        QVERIFY(!takenDuringCheck);
        QCOMPARE(pagesShown, QList<int>());
        QVERIFY(!Common::CSV);
        QCOMPARE(dialogs.messages, QStringList());

        // Once the check has ended the page takes the drop.
        QVERIFY(dropOnWindow(w, onDropPage(w), &data));
        // One entry in all: the refused drop caused no page change, not even a late one, and the
        // accepted drop caused a single change.
        QCOMPARE(pagesShown, QList<int>{Main::kListPage});
        QVERIFY(Common::CSV);
    }

    void versionText_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("bug");
        QTest::addColumn<QString>("text");
        QTest::newRow("two-digit minor") << 2 << 10 << 0 << "Version 2.10.0";
        QTest::newRow("zeros") << 2 << 0 << 0 << "Version 2.0.0";
        // The numbers are joined as they are, without range checks or padding: -1, 0 and 7 give
        // "Version -1.0.7".
        QTest::newRow("negative") << -1 << 0 << 7 << "Version -1.0.7";
    }
    void versionText()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, bug);
        QFETCH(QString, text);
        // This must come before Main::instance(), which writes the text into panel 2 at start-up.
        // The last two arguments, 3 and 0, do not appear in the expected text; cleanup() restores
        // the build's own numbers.
        App::instance().setVersion(major, minor, bug, 3, 0);
        QCOMPARE(Main::instance()->iBar()->GetPanelText(2), text);
    }

    void exceptionInUpdateCheckReachesReportAndLeavesStartTexts()
    {
        RecordingDialogs dialogs;
        Main::UpdateCheck = [](const QString &) { throw IOException(QStringLiteral("server gone")); };
        bool done = false;
        // Starting the window from a timer puts the exception inside event delivery, where the
        // application's handling deals with it, instead of letting it run into this test function.
        QTimer::singleShot(0, [&] {
            // The flag is set first because the call after it may end in the exception.
            done = true;
            Main::instance();
        });
        QTRY_VERIFY(done);
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].contains(QStringLiteral("IOException")), qPrintable(dialogs.messages[0]));
        QCOMPARE(dialogs.explanations[0], QStringLiteral("server gone"));
        // The window outlives the failed check. Panel 2 keeps the placeholder, as the exception
        // came before the version text was written.
        Main *w = Main::existing();
        QVERIFY(w);
        QCOMPARE(w->iBar()->GetPanelText(2), QStringLiteral("Version x.x.x"));
        QCOMPARE(w->ppMain()->currentIndex(), Main::kDropPage);
        // The check that failed does not leave the page refusing drops.
        QTemporaryDir dir;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(writeFile(dir, QStringLiteral("later.csv"), "a,b\n"))});
        const QWidget *page = w->DropFile();
        QVERIFY(dropOnWindow(w, page->mapTo(w, page->rect().center()), &data));
        QCOMPARE(w->ppMain()->currentIndex(), Main::kListPage);
    }

    // A QMainWindow owns the menu bar set on it and deletes it along with itself. The shared bar
    // therefore has to be out of the window before the window is destroyed, or the next window
    // would be given a dead pointer.
    void menuBarIsSharedAndBuiltOnce()
    {
        MainMenuBar *bar = App::instance().MenuBar();
        QVERIFY(bar);
        QCOMPARE(MainMenuBar::instance(), bar);
        Main *w = Main::instance();
        // QCOMPARE wants both sides to have the same type, hence the cast to the base class.
        QCOMPARE(w->menuBar(), static_cast<QMenuBar *>(bar));
        // The bar survives the window and serves the next one.
        Main::destroyInstance();
        QCOMPARE(MainMenuBar::existing(), bar);
        QCOMPARE(Main::instance()->menuBar(), static_cast<QMenuBar *>(bar));
    }

    void menusHoldTheirItemsInOrder()
    {
        Main *w = Main::instance();
        QCOMPARE(w->menuBar()->actions().size(), 2);
        QCOMPARE(w->FileMenu()->title(), QStringLiteral("&File"));
        QCOMPARE(w->EditMenu()->title(), QStringLiteral("&Edit"));
        QCOMPARE(w->menuBar()->actions()[0], w->FileMenu()->menuAction());
        QCOMPARE(w->menuBar()->actions()[1], w->EditMenu()->menuAction());
        QCOMPARE(w->FileMenu()->menuAction()->shortcut(), QKeySequence());
        QCOMPARE(w->EditMenu()->menuAction()->shortcut(), QKeySequence());

        const QList<QAction *> file = w->FileMenu()->actions();
        QCOMPARE(file.size(), 1);
        QCOMPARE(file[0], w->FileQuit());
        QCOMPARE(file[0]->text(), QStringLiteral("&Quit"));
        QCOMPARE(file[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(file[0]->menuRole(), QAction::QuitRole);

        // One row for each entry of the Edit menu, in menu order, so row i is compared with action
        // i.
        struct Item
        {
            const char *name, *text, *shortcut;
            bool separator;
        };
        const Item expected[] = {{"EditUndo", "&Undo", "Ctrl+Z", false},      {"EditSeparator1", "", "", true},
                                 {"EditCut", "Cu&t", "Ctrl+X", false},        {"EditCopy", "&Copy", "Ctrl+C", false},
                                 {"EditPaste", "&Paste", "Ctrl+V", false},    {"EditClear", "&Delete", "", false},
                                 {"EditSeparator2", "", "", true},            {"EditSelectAll", "Select &All", "Ctrl+A", false}};
        const QList<QAction *> edit = w->EditMenu()->actions();
        // The size is checked before the loop. On a mismatch the test returns here, so edit[i]
        // cannot run past the end.
        QCOMPARE(edit.size(), 8);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(edit[i]->objectName(), QLatin1String(expected[i].name));
            QCOMPARE(edit[i]->isSeparator(), expected[i].separator);
            // A separator's text is not compared; its name, kind and shortcut are.
            if (!expected[i].separator)
                QCOMPARE(edit[i]->text(), QLatin1String(expected[i].text));
            QCOMPARE(edit[i]->shortcut(), QKeySequence(QLatin1String(expected[i].shortcut)));
        }
        QCOMPARE(w->EditUndo(), edit[0]);
        QCOMPARE(w->EditSelectAll(), edit[7]);
    }

    void editItemsActOnTheFocusedFieldOnlyWhenTheyCan()
    {
        Main *w = Main::instance();
        w->activateWindow();
        // A field becomes the application's focus widget only in an active window, and the Edit
        // items go by the focused field.
        QVERIFY(QTest::qWaitForWindowActive(w));
        QLineEdit *field = w->DropFile()->txtDelim();
        field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
        QVERIFY(!w->EditCut()->isEnabled());
        QVERIFY(!w->EditSelectAll()->isEnabled()); // nothing to select

        // The text is typed rather than set because QLineEdit::setText() clears the undo history,
        // and Undo must have something to take back. Typing selects nothing, so Select All and
        // Undo are enabled while Copy is not.
        QTest::keyClicks(field, QStringLiteral(";|"));
        QVERIFY(w->EditSelectAll()->isEnabled());
        QVERIFY(w->EditUndo()->isEnabled());
        QVERIFY(!w->EditCopy()->isEnabled());
        w->EditSelectAll()->trigger();
        QCOMPARE(field->selectedText(), QStringLiteral(";|"));
        QVERIFY(w->EditCut()->isEnabled());
        QVERIFY(w->EditCopy()->isEnabled());
        QVERIFY(w->EditClear()->isEnabled());
        // All of ";|" is selected, so deleting it empties the field. With the selection gone Cut
        // is disabled again, and Undo brings both characters back.
        w->EditClear()->trigger();
        QCOMPARE(field->text(), QString());
        QVERIFY(!w->EditCut()->isEnabled());
        w->EditUndo()->trigger();
        QCOMPARE(field->text(), QStringLiteral(";|"));

        // Away from a text field nothing can act.
        w->TheList()->lbCSV()->setFocus();
        w->ppMain()->setFocus();
        QTRY_VERIFY(QApplication::focusWidget() != field);
        // On failure the object name tells which of the six items was still enabled.
        for (QAction *a : {w->EditUndo(), w->EditCut(), w->EditCopy(), w->EditPaste(), w->EditClear(), w->EditSelectAll()})
            QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    }

    void pageChangesNameThePageAndFillTheList()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("a.csv"), "h1,h2\n1,2\n3,4\n");
        Main *w = Main::instance();
        InfoBar *bar = w->iBar();
        // The value -1 tells "never read" apart from an empty list.
        qint64 rowsWhenPanelChanged = -1;
        connect(bar, &InfoBar::Paint, this, [] {}); // the bar is independent of its window's handlers
        QObject guard;
        // Panel 3 turns to "CSV List" only after the list holds the rows.
        connect(w->ppMain(), &QStackedWidget::currentChanged, &guard, [&] {
            // The count is read one turn of the event loop after the page change, not inside the
            // signal. The file has three lines, one of them the header, so two rows are expected.
            QTimer::singleShot(0, &guard, [&] { rowsWhenPanelChanged = w->TheList()->lbCSV()->ListCount(); });
        });
        Common::DoFile(path, QString(), true);
        QCOMPARE(w->ppMain()->currentIndex(), Main::kListPage);
        QCOMPARE(bar->GetPanelText(3), QStringLiteral("CSV List"));
        QCOMPARE(w->TheList()->lbCSV()->ListCount(), 2);
        QTRY_COMPARE(rowsWhenPanelChanged, 2);

        w->TheList()->btnBack()->click();
        QCOMPARE(w->ppMain()->currentIndex(), Main::kDropPage);
        QCOMPARE(bar->GetPanelText(3), QStringLiteral("Drop File"));
        QCOMPARE(w->TheList()->lbCSV()->ListCount(), 2); // going back leaves the rows
    }

    void windowGeometryFollowsTheDesign()
    {
        Main *w = Main::instance();
        QWidget *content = w->centralWidget();
        QCOMPARE(content->size(), QSize(600, 400));
        // The pages sit 20 pixels inside this widget on each side: 560 - 40 = 520 wide and 353 -
        // 40 = 313 high, the size both are checked for next.
        QCOMPARE(w->ppMain()->geometry(), QRect(20, 20, 560, 353));
        QCOMPARE(w->DropFile()->geometry(), QRect(20, 20, 520, 313));
        QCOMPARE(w->TheList()->geometry(), QRect(20, 20, 520, 313));
        // The bar ends at the bottom edge, 382 + 18 = 400, and stops 14 pixels short of the right
        // edge, 600 - 586.
        QCOMPARE(w->iBar()->geometry(), QRect(0, 382, 586, 18));
        // At 520 x 313 the list page's controls sit where the design puts them (once it shows).
        w->ppMain()->setCurrentIndex(Main::kListPage);
        QCOMPARE(w->TheList()->lbCSV()->geometry(), QRect(0, 0, 520, 280));
        QCOMPARE(w->TheList()->btnBack()->pos(), QPoint(0, 292));
        QCOMPARE(w->TheList()->btnExcel()->pos(), QPoint(440, 292));

        // The edge locks keep the distances when the window grows.
        w->resize(w->width() + 100, w->height() + 50);
        // The resize may reach the content only through the event loop, so this waits for it; the
        // checks after it rely on the new layout.
        QTRY_COMPARE(content->size(), QSize(700, 450));
        // Width grows by 100 and height by 50: 560 x 353 becomes 660 x 403 with the corner fixed.
        // The bar moves down from 382 to 432 and widens from 586 to 686, and btnExcel moves with
        // the lower right corner from (440, 292) to (540, 342).
        QCOMPARE(w->ppMain()->geometry(), QRect(20, 20, 660, 403));
        QCOMPARE(w->iBar()->geometry(), QRect(0, 432, 686, 18));
        QCOMPARE(w->TheList()->btnExcel()->pos(), QPoint(540, 342));
    }

    void updateInitiaterReleasesThePreviousValueAtOnce()
    {
        int released = 0;
        // Initiaters with nothing to install: the hand-over at the loop's end has no work.
        auto fake = [&](std::uintptr_t) {
            return std::shared_ptr<Ovra::UpdateInitiater>(new Ovra::UpdateInitiater,
                                                          [&](Ovra::UpdateInitiater *p) { ++released; delete p; });
        };
        App &app = App::instance();
        app.setUpdateInitiater(fake(0x10));
        QCOMPARE(released, 0);
        auto second = fake(0x20);
        // The raw pointer is taken before the move, which leaves second empty. After the move the
        // test holds no reference of its own, so the counter shows exactly when the application
        // lets go.
        Ovra::UpdateInitiater *secondPointer = second.get();
        app.setUpdateInitiater(std::move(second));
        // Setting the second value releases the first within the same call, not at the end of the
        // loop.
        QCOMPARE(released, 1);
        QCOMPARE(app.UpdateInitiater().get(), secondPointer);
        // The end of the loop drops the held value too. It has to happen within this test, because
        // the deleter writes to the local counter.
        app.Event_LoopEnded();
        QCOMPARE(released, 2);
        QVERIFY(!app.UpdateInitiater());
    }

    void appOpenTurnsOnAutoQuit()
    {
        App &app = App::instance();
        // Turned off first, so that the check below can pass only if Event_Open() turns it on. The
        // application object is shared, and this also leaves it with the setting on.
        app.setAutoQuit(false);
        app.Event_Open();
        QVERIFY(app.AutoQuit());
    }
};

TOLVARO_APP_TEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
