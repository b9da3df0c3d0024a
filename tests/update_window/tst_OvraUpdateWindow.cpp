// The update window with fakes in place of the web view, the question, the window list, the
// browser and quitting: its frame, choosing a release, the display of a release and the install
// button. Downloads go to a scripted server on 127.0.0.1.
#include "App.h"
#include "FakeBundle.h"
#include "FakeHTMLViewer.h"
#include "Localization.h"
#include "OvraInstall.h"
#include "OvraLocale.h"
#include "OvraUpdateWindow.h"
#include "OvraVersion.h"
#include "ScriptedHttpServer.h"
#include "SystemBrowser.h"
#include "TestFiles.h"
#include "TestKeys.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "UpdateInitiater.h"
#include "WindowList.h"
#include "WindowQuestion.h"

#include <QBuffer>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QCloseEvent>
#include <QtTest/qtestspontaneevent.h>

// Drives the real update window through its own controls and reads the outcome from labels, fakes
// and the probe below. A test builds releases with release(), hands them to the shared window
// through choose() and then selects rows, presses buttons or sends keys. The window's calls for a
// question, a browser, a window list or quitting land in replaceable process-wide hooks, whose
// recorders the test compares. Those hooks are installed before the first test and put back after
// each one, where the shared window is deleted too, so a test starts without a window. Network
// tests run their own local server, and a checker made as a dry run keeps the others off the
// network.
struct OvraUpdateWindowProbe
{
    using Stage = OvraUpdateWindow::Stage;
    // Returned by reference so that a test can force a stage instead of reaching it. The quit
    // tests write AwaitingInstall here, which spares them a download and unpacking.
    static Stage &stage(OvraUpdateWindow *w) { return w->CurrentStage; }
    static std::shared_ptr<Ovra::UpdateChecker> &checker(OvraUpdateWindow *w) { return w->Checker; }
    static QImage background(OvraUpdateWindow *w) { return w->BackgroundImage(); }
    // Reads the stored field, not the getter, so that appNameFallsBackAndKeepsIt can tell a
    // fallback that was stored from one made up at each reading.
    static QString mAppName(OvraUpdateWindow *w) { return w->mAppName; }
    static QStringList &deleteOnCancel(OvraUpdateWindow *w) { return w->DeleteOnCancel; }
    static QStringList &deleteOnClose(OvraUpdateWindow *w) { return w->DeleteOnClose; }
    static QString &downloadFile(OvraUpdateWindow *w) { return w->DownloadFile; }
    static std::shared_ptr<Ovra::UpdateInitiater> &initiater(OvraUpdateWindow *w) { return w->Initiater; }
    // Enters the display step directly, with no list and no pop-up involved. The caller has to set
    // the checker first, as windowGoneWhilePictureLoads does, because ChooseUpdate has not run.
    static void display(OvraUpdateWindow *w, const std::shared_ptr<Ovra::UpdateInformation> &u) { w->DisplayVersionInfo(u); }
};
using Probe = OvraUpdateWindowProbe;
using Stage = OvraUpdateWindow::Stage;

namespace {

// Answers the payment question as told and counts the questions.
class FakeQuestion final : public WindowQuestion
{
public:
    // Everything is recorded before the window may be deleted, and the answer comes from the
    // fake's own field, so the return still works once the window is gone. After such a deletion
    // the pointer kept in windows may only be compared, not followed.
    DialogService::Answer AskWithin(QWidget *window, const QString &message, const QString &actionButton) override
    {
        windows << window;
        messages << message;
        actions << actionButton;
        if (deleteTheWindow)
            delete window;
        return answer;
    }
    // Cancel is the starting answer, so a paid release is not downloaded unless the test asks for
    // Action.
    DialogService::Answer answer = DialogService::Answer::Cancel;
    bool deleteTheWindow = false; // as when the application quits while the question waits
    QList<QWidget *> windows;
    QStringList messages;
    QStringList actions;
};

// Windows front to back; Show moves one to the front.
class FakeWindowList final : public WindowList
{
public:
    int WindowCount() const override { return int(order.size()); }
    // An index outside 0 to size - 1 gives null instead of tripping the list's own range check.
    QWidget *Window(int index) const override { return index >= 0 && index < order.size() ? order.at(index) : nullptr; }
    // The window is taken out before it is put in front, so it stays in the list once. From U A B,
    // showing B gives B U A, and showing A after that gives A B U: the window shown last ends up
    // first.
    void Show(QWidget *window) override
    {
        shown << window;
        order.removeAll(window);
        order.prepend(window);
    }
    QList<QWidget *> order;
    QList<QWidget *> shown;
};

// Picture fetches answered from a table of addresses.
class PictureClient final : public Ovra::WebClient
{
public:
    explicit PictureClient(QHash<QString, QByteArray> bodies) : mBodies(std::move(bodies)) {}
    // An address that is not in the table gives an empty body, while the status below still says
    // 200. To the caller that is a successful reply without a picture.
    QByteArray Get(const QString &url, qint64) override { return mBodies.value(url); }
    qint64 HTTPStatusCode() const override { return 200; }
    // Hands the address back unchanged, which stands for a server that does not redirect, so the
    // table can be keyed by the address in the release.
    QString GetRedirectAddress(const QString &url, qint64, qint64) override { return url; }

private:
    QHash<QString, QByteArray> mBodies;
};

// Encodes into memory. The format has to be named because there is no file name to take it from,
// and PNG loses nothing, so tests can compare the decoded colours with those they painted.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The format carries alpha, which the transparent fill in fadingKeepsTheMask depends on. The fill
// is required in any case, since a new QImage of a given size starts with undefined pixels.
QImage solid(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Goes through the JSON constructor, so the fields are read as they would be from a served list.
// Fields left out of the object, such as payment, picture and transparency, keep what the
// constructor gives them, and tests that need others set them on the returned record.
std::shared_ptr<Ovra::UpdateInformation> release(const QString &version, const QString &notes = QString(),
                                                 const QString &url = QStringLiteral("http://127.0.0.1:1/Tolvaro2.zip"))
{
    QJsonObject binary{{"URL", url}, {"Hash", "00"}, {"ExecutableName", "Tolvaro2"}};
    QJsonObject object{{"AppName", "Tolvaro 2"}, {"Version", version}, {"ReleaseNotes", notes}, {"LinuxBinary", binary}};
    return std::make_shared<Ovra::UpdateInformation>(QJsonValue(object));
}

// Reads the pop-up in row order, to be compared with versions() of the sorted list. Together they
// show that the list and the rows agree.
QStringList rows(QComboBox *pop)
{
    QStringList texts;
    for (int i = 0; i < pop->count(); ++i)
        texts << pop->itemText(i);
    return texts;
}

QStringList versions(const Ovra::UpdateList &list)
{
    QStringList texts;
    for (const auto &u : list)
        texts << u->Version;
    return texts;
}

// Hidden entries are included so that a temporary item whose name starts with a dot would show up
// as well. Tests take this listing before a press and compare it with the folder afterwards.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Hands what the check offers to the shared update window, as the application does.
class WindowLink final : public Ovra::UpdateWindowService
{
public:
    // Has to ask existing(), because instance() would create the window and the answer would then
    // be yes every time.
    bool UpdateWindowIsOpen() const override { return OvraUpdateWindow::existing() != nullptr; }
    void ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates) override
    {
        // The list is passed on by reference, so the sorting done by the window reaches the list
        // held by the check.
        OvraUpdateWindow::instance()->ChooseUpdate(checker, updates);
    }
};

} // namespace

// The test framework calls initTestCase once, then each test followed by cleanup, and for a test
// with a _data partner once per row. A failed QVERIFY or QCOMPARE returns from the test at once,
// so whatever has to be undone belongs in cleanup or before the first check that can fail.
class tst_OvraUpdateWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir prefs;
    // Registered by address for the whole run. Cleanup therefore assigns a fresh value into this
    // object and does not replace it, and the registered pointer stays valid.
    FakeQuestion question;
    QList<QUrl> opened;
    QList<int> quits;
    // What the application held at the moment of quitting. Looking after the press would not show
    // whether the hand-over came before the quit or after it.
    std::shared_ptr<Ovra::UpdateInitiater> installingAtQuit;

    // Creates the window when there is none, and so do the lookups below that go through it. A
    // test that wants to prove the window is gone must use existing() or a QPointer instead.
    OvraUpdateWindow *window() { return OvraUpdateWindow::instance(); }
    // Looks the control up by object name and type, and gives null if either does not match. The
    // object names are thus part of what the tests rely on: renaming a control breaks its lookups.
    template <class T> T *control(const char *name) { return window()->findChild<T *>(QLatin1String(name)); }
    // Every viewer of these windows is a fake.
    FakeHTMLViewer *notes() { return static_cast<FakeHTMLViewer *>(control<HTMLViewer>("hvNotes")); }
    FakeHTMLViewer *newWindow() { return static_cast<FakeHTMLViewer *>(control<HTMLViewer>("hvNewWindow")); }
    QPushButton *button(const char *name) { return control<QPushButton>(name); }
    QLabel *label(const char *name) { return control<QLabel>(name); }

    // With dryRun the checker is given an empty JSON list as a test update, which puts it in
    // dry-run mode. The releases to show still come from the caller through choose(), not from
    // that list.
    std::shared_ptr<Ovra::UpdateChecker> checker(bool dryRun = false)
    {
        auto c = Ovra::UpdateChecker::Create(prefs.path());
        if (dryRun)
            c->TestUpdate(QStringLiteral("[]"));
        return c;
    }

    // A window showing the given releases.
    OvraUpdateWindow *choose(Ovra::UpdateList updates, std::shared_ptr<Ovra::UpdateChecker> c = {})
    {
        // The list came in by value, so the sorting changes this copy and the caller's order stays
        // as it was. A test that wants to see the reordering has to call ChooseUpdate itself, as
        // newestFirst does.
        window()->ChooseUpdate(c ? c : checker(), updates);
        return window();
    }

    // Two releases in the active window, as a dry run.
    OvraUpdateWindow *activeWithTwoReleases()
    {
        // Given oldest first, so after sorting 2.2 is row 0 and 2.1 is row 1.
        OvraUpdateWindow *w = choose({release("2.1"), release("2.2")}, checker(true));
        w->activateWindow();
        // Waiting for activation has a time limit. On failure the null result makes the QVERIFY in
        // the calling test stop it before keys are sent to an inactive window.
        return QTest::qWaitForWindowActive(w) ? w : nullptr;
    }

    // A function of its own because it is needed twice: at the start of the run, and again in the
    // test that takes the handler out to run the program's own quit.
    void recordQuits()
    {
        OvraUpdateWindow::setQuitHandler([this](int code) {
            quits << code;
            // Read inside the handler, so the value shows what was already handed over when the
            // quit was asked for.
            installingAtQuit = App::instance().UpdateInitiater();
        });
    }

private slots:
    void initTestCase()
    {
        // The renderer asked for is ignored, and the parent is passed on, so a fake is deleted
        // together with its window. This factory must be in place before the first window is made:
        // notes() and newWindow() cast without checking.
        OvraUpdateWindow::setViewerFactory([](QWidget *parent, HTMLViewer::Renderer) { return new FakeHTMLViewer(parent); });
        WindowQuestion::setInstance(&question);
        // Returning true reports that the address was opened, so the window sees a working browser
        // while the address just lands in the list.
        SystemBrowser::setOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        recordQuits();
        // This factory yields no client, so pictures are not fetched unless a test sets its own.
        // An empty function in its place means something else: it brings back the built-in client,
        // which checkOpensTheWindow uses to reach its server.
        Ovra::UpdateInformation::setWebClientFactory([] { return std::unique_ptr<Ovra::WebClient>(); });
    }

    // Runs after failed tests as well, so it cannot assume that a test got as far as its own
    // tidying up. Hooks changed by single tests, such as the translation lookup and the picture
    // client, are put back here.
    void cleanup()
    {
        // Goes first, while the question and the recorders are still as the test left them.
        // Without a window this deletes null, which does nothing.
        delete OvraUpdateWindow::existing();
        // Brings back the Cancel answer, clears the wish to delete the window and empties the
        // recorded lists in one step.
        question = FakeQuestion();
        opened.clear();
        quits.clear();
        installingAtQuit.reset();
        // The application object lives through the whole run, and an installation handed to it
        // would outlast the test. quitAndInstallNeedsTheUnpackedRelease checks that the
        // application holds none.
        Ovra::CancelUpdate();
        // The list set by quitAndInstallOrdersTheWindows is a local of that test, so its address
        // must not be used by the next one.
        WindowList::setInstance(nullptr);
        Localization::setLookup({});
        Ovra::UpdateInformation::setWebClientFactory([] { return std::unique_ptr<Ovra::WebClient>(); });
    }

    // The handlers capture this object and the question is a member of it, so they are taken out
    // before it is destroyed at the end of main.
    void cleanupTestCase()
    {
        OvraUpdateWindow::setViewerFactory({});
        WindowQuestion::setInstance(nullptr);
        SystemBrowser::setOpener({});
        OvraUpdateWindow::setQuitHandler({});
        Ovra::UpdateInformation::setWebClientFactory({});
    }

    // ---- the frame

    void oneSharedWindow()
    {
        // Holds because cleanup deletes the window of the test before. It has to be asked before
        // the first instance(), which creates one.
        QVERIFY(!OvraUpdateWindow::existing());
        OvraUpdateWindow *first = OvraUpdateWindow::instance();
        QVERIFY(first->isVisible());
        QCOMPARE(OvraUpdateWindow::instance(), first);
        QCOMPARE(OvraUpdateWindow::existing(), first);
        QVERIFY(first->inherits("OvraUpdateWindow"));
        QVERIFY(first->isWindow());
        // Non-modal, so the windows of the application stay usable while the update is offered.
        QCOMPARE(first->windowModality(), Qt::NonModal);
    }

    // Looks at the window before ChooseUpdate was called: no rows, no checker and the first stage.
    // Texts and visibility are therefore the initial ones, not those of a chosen release.
    void newWindowLooks()
    {
        OvraUpdateWindow *w = window();
        QCOMPARE(w->windowTitle(), QStringLiteral("Update Available"));
        QCOMPARE(w->size(), QSize(660, 419));
        QCOMPARE(w->minimumSize(), QSize(660, 419));
        // Minimum, maximum and actual size are equal, which is what keeps the user from resizing
        // the window and lets controls and picture sit at fixed points.
        QCOMPARE(w->maximumSize(), QSize(660, 419));
        QVERIFY(!(w->windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(button("btnOK")->text(), QStringLiteral("Install Update"));
        QVERIFY(button("btnOK")->isDefault());
        QCOMPARE(button("btnCancel")->text(), QStringLiteral("Remind Me Later"));
        QCOMPARE(button("btnSkipVersion")->text(), QStringLiteral("Skip Version"));
        QCOMPARE(label("lblVersions")->text(), QStringLiteral("Available Versions:"));
        QCOMPARE(label("Label1")->text(), QStringLiteral("Release Notes:"));
        QCOMPARE(label("lblInstallMessage")->text(), QStringLiteral("Downloading..."));
        // isHidden() asks whether the control itself was hidden, while !isVisible() would also be
        // true if just its window were not shown.
        QVERIFY(label("lblInstallMessage")->isHidden());
        QVERIFY(control<QProgressBar>("pbProgress")->isHidden());
        // With the minimum at 0 too, a maximum of 0 makes Qt show a busy bar without a percentage.
        QCOMPARE(control<QProgressBar>("pbProgress")->maximum(), 0);
        QVERIFY(newWindow()->isHidden());
        QVERIFY(!w->tmrTimeout()->isActive());
        QCOMPARE(w->tmrTimeout()->interval(), 5000);
        // A separate limit from the timer above: this one bounds the whole chain of redirects, and
        // the timer starts when the download itself begins.
        QCOMPARE(w->RedirectDeadlineMs, 30000);
        QCOMPARE(w->pumUpdates()->count(), 0);
        QCOMPARE(w->pumUpdates()->currentIndex(), -1);
        QCOMPARE(Probe::stage(w), Stage::ChoosingUpdate);
        QVERIFY(!Probe::checker(w));
        // Plain text is set explicitly because QLabel would otherwise guess the format, and an
        // application name containing tags would be drawn as markup.
        for (const char *name : {"lblMain", "lblSecondary", "Label1", "lblInstallMessage", "lblVersions"})
            QCOMPARE(label(name)->textFormat(), Qt::PlainText);
        QCOMPARE(label("lblMain")->font().pixelSize(), 14);
        QVERIFY(label("lblMain")->font().bold());
        QCOMPARE(label("lblSecondary")->palette().color(QPalette::WindowText), QColor(0x80, 0x00, 0x40));
        QCOMPARE(label("lblVersions")->palette().color(QPalette::WindowText), QColor(0x00, 0x00, 0xFF));
    }

    // Rectangles are x, y, width and height. The notes at 149, 107 with 491 by 213 cover columns
    // 149 to 639 and rows 107 to 319, so the frame around them lies on columns 148 and 640 and
    // rows 106 and 320. The painting test checks those very points, so moving the notes means
    // changing both tests.
    void controlGeometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("hvNotes") << "hvNotes" << QRect(149, 107, 491, 213);
        QTest::newRow("btnOK") << "btnOK" << QRect(517, 369, 123, 20);
        QTest::newRow("btnCancel") << "btnCancel" << QRect(517, 337, 123, 20);
        QTest::newRow("btnSkipVersion") << "btnSkipVersion" << QRect(407, 337, 98, 20);
        QTest::newRow("lblMain") << "lblMain" << QRect(149, 14, 491, 20);
        QTest::newRow("lblSecondary") << "lblSecondary" << QRect(149, 39, 491, 42);
        QTest::newRow("Label1") << "Label1" << QRect(149, 85, 123, 20);
        QTest::newRow("lblInstallMessage") << "lblInstallMessage" << QRect(149, 369, 334, 20);
        QTest::newRow("pbProgress") << "pbProgress" << QRect(20, 369, 117, 20);
        // Lies wholly outside the window: -121 + 85 = -36, left of column 0. It could not be seen
        // even if it were shown.
        QTest::newRow("hvNewWindow") << "hvNewWindow" << QRect(-121, -31, 85, 73);
        QTest::newRow("lblVersions") << "lblVersions" << QRect(20, 166, 117, 20);
        QTest::newRow("pumUpdates") << "pumUpdates" << QRect(20, 189, 117, 20);
    }
    void controlGeometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        // Searched as a plain QWidget, so one table serves buttons, labels, viewers and the pop-up
        // alike.
        auto *w = window()->findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometry);
    }

    void tabOrder()
    {
        QList<QWidget *> chain;
        QWidget *w = notes();
        for (int i = 0; i < 4; ++i) {
            w = w->nextInFocusChain();
            // The focus chain also holds widgets that do not take focus, such as labels. Stepping
            // over them leaves the order the Tab key follows.
            while (w->focusPolicy() == Qt::NoFocus)
                w = w->nextInFocusChain();
            chain << w;
        }
        QCOMPARE(chain, (QList<QWidget *>{button("btnOK"), button("btnCancel"), button("btnSkipVersion"),
                                          window()->pumUpdates()}));
    }

    void onlyTheProgramCloses()
    {
        // A QPointer turns null when the window is deleted, so the checks below can tell a window
        // that is gone from one that is merely hidden.
        QPointer<OvraUpdateWindow> w = window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // A close from the window system is refused.
        QCloseEvent fromWindowSystem;
        QSpontaneKeyEvent::setSpontaneous(&fromWindowSystem);
        // Delivered as the window system delivers it (sendEvent would clear the mark).
        qApp->notify(w, &fromWindowSystem);
        // Events start out accepted, so an unaccepted one shows that the window refused it
        // explicitly.
        QVERIFY(!fromWindowSystem.isAccepted());
        QVERIFY(w && w->isVisible());
        // The program's own close ends the window.
        QVERIFY(w->close());
        // Polled because the window is deleted once the event loop runs, not inside close().
        QTRY_VERIFY(!w);
        QVERIFY(!OvraUpdateWindow::existing());
    }

    void appNameFallsBackAndKeepsIt()
    {
        OvraUpdateWindow *w = window();
        w->setAppName(QString());
        QCOMPARE(w->AppName(), QStringLiteral("this application"));
        // The field holds the fallback too, so code in the window that reads the field directly
        // gets the same words as callers of the getter.
        QCOMPARE(Probe::mAppName(w), QStringLiteral("this application"));
        w->setAppName(QStringLiteral("Tolvaro 2"));
        QCOMPARE(w->AppName(), QStringLiteral("Tolvaro 2"));
    }

    void returnAndEscapePressTheButtons()
    {
        OvraUpdateWindow *w = activeWithTwoReleases();
        QVERIFY(w);
        QSignalSpy ok(button("btnOK"), &QPushButton::clicked);
        QSignalSpy cancel(button("btnCancel"), &QPushButton::clicked);
        // From the version pop-up too: the keys belong to the window.
        w->pumUpdates()->setFocus();
        // Sent to the pop-up, not to the window, so the press counts only if the key gets from the
        // focused control to the default button. The dry run lets the stage change without a
        // request being sent.
        QTest::keyClick(w->pumUpdates(), Qt::Key_Return);
        QCOMPARE(ok.count(), 1);
        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
        // btnOK is disabled now: Return does nothing more.
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(ok.count(), 1);
        QTest::keyClick(w, Qt::Key_Escape);
        QCOMPARE(cancel.count(), 1);
    }

    void keysInTheOpenVersionListStayThere()
    {
        // Escape in the open version list closes the list, as a user expects; it must not reach
        // the window and cancel the update, nor Return start a download.
        OvraUpdateWindow *w = activeWithTwoReleases();
        QVERIFY(w);
        QSignalSpy ok(button("btnOK"), &QPushButton::clicked);
        QSignalSpy cancel(button("btnCancel"), &QPushButton::clicked);
        w->pumUpdates()->setFocus();
        w->pumUpdates()->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        // The key goes to the list's view, since that is the widget the user types into while the
        // list is open.
        QTest::keyClick(w->pumUpdates()->view(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(cancel.count(), 0);
        QVERIFY(w->isVisible());
        w->pumUpdates()->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        // Return picks the current row and closes the list. The spy and the stage then show that
        // the same key press did not go on to btnOK.
        QTest::keyClick(w->pumUpdates()->view(), Qt::Key_Return);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(ok.count(), 0);
        QCOMPARE(Probe::stage(w), Stage::ChoosingUpdate);
    }

    // ---- choosing a release

    void checkOpensTheWindow()
    {
        // A signed list of two newer releases, the newest with a picture, served on 127.0.0.1.
        ScriptedHttpServer server;
        QVERIFY(server.start());
        // A new key pair for this run. The list is signed with it and its public half is given to
        // the checker below, so the signature check runs for real without a stored key.
        const TestSigningKey key = TestSigningKey::make();
        // Lists 9.1 before 9.2, so the expected row order can come only from sorting. Each %1 is
        // replaced in both records by the one archive address, which is not fetched here.
        const QByteArray list = QStringLiteral(R"([
            {"AppName": "Tolvaro 2", "Version": "9.1", "ReleaseNotes": "<p>nine one</p>",
             "LinuxBinary": {"URL": "%1", "Hash": "00", "ExecutableName": "Tolvaro2"}},
            {"AppName": "Tolvaro 2", "Version": "9.2", "ReleaseNotes": "<p>nine two</p>", "ImageURL": "%2",
             "UseTransparency": false,
             "LinuxBinary": {"URL": "%1", "Hash": "00", "ExecutableName": "Tolvaro2"}}])")
                                     .arg(server.url("/Tolvaro2.zip"), server.url("/picture.png"))
                                     .toUtf8();
        server.setHandler([&](const ScriptedRequest &request) {
            if (request.target == "/tolvaro/UpdateInformation.html")
                return ScriptedResponse::text(200, key.packet(list));
            // A HEAD request must not carry a body, so the picture bytes are sent for GET alone.
            if (request.target == "/picture.png")
                return ScriptedResponse::text(200, request.method == "HEAD" ? QByteArray() : png(solid(64, 64, Qt::green)));
            return ScriptedResponse::text(404, "");
        });
        // An empty function brings back the built-in web client, because the picture is to come
        // over HTTP from this server.
        Ovra::UpdateInformation::setWebClientFactory({});
        WindowLink link;
        Ovra::UpdateWindowService::setInstance(&link);
        QTemporaryDir bundle;
        {
            auto c = Ovra::UpdateChecker::Create(prefs.path());
            c->ServerPublicRSAKey = key.publicKeyHex();
            c->UpdateURL = server.url("/tolvaro/UpdateInformation.html");
            c->LocateBundle = [&bundle] { return bundle.path(); };
            c->Execute();
            // The link is a local object, so it is unregistered right after Execute and before the
            // first check, as a failing check would return and leave its address registered.
            Ovra::UpdateWindowService::setInstance(nullptr);
            QCOMPARE(c->Result(), Ovra::UpdateChecker::UpdateAvailable);
            QVERIFY(OvraUpdateWindow::existing());
            // The window keeps the checker itself. The local reference ends with this block, and
            // the checks after it run on what the window holds.
            QCOMPARE(Probe::checker(window()), c);
        }
        QVERIFY(window()->isVisible());
        QCOMPARE(rows(window()->pumUpdates()), (QStringList{"9.2", "9.1"}));
        QCOMPARE(notes()->pages.size(), 1);
        QCOMPARE(notes()->pages.last().source, QStringLiteral("<p>nine two</p>"));
        QCOMPARE(Probe::background(window()).size(), QSize(64, 64));
        // The point 70, 70 is inside the picture square. The release turns transparency off, so
        // the green arrives unmixed with the window's background and can be compared exactly.
        QCOMPARE(window()->grab().toImage().pixelColor(70, 70), QColor(Qt::green));
    }

    // The rows show the ordering rules. 1.0.10 beats 1.0.2 because 10 is greater than 2 as a
    // number. A build number raises a version, so 3.0 (2) is above 3.0. Stages rank final, b, a,
    // d, so 3.0d4 comes last although 4 is greater than 1. Missing parts count as zero: 1.2 equals
    // 1.2.0, and the one given later goes first.
    void newestFirst_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("numeric, not textual") << QStringList{"1.0.2", "1.1", "1.0.10"} << QStringList{"1.1", "1.0.10", "1.0.2"};
        QTest::newRow("final above its beta") << QStringList{"2.0b3", "2.0"} << QStringList{"2.0", "2.0b3"};
        QTest::newRow("equal versions: the later given first") << QStringList{"1.2", "1.2.0"} << QStringList{"1.2.0", "1.2"};
        QTest::newRow("stages and builds") << QStringList{"3.0a1", "3.0 (2)", "3.0d4", "3.0b2", "3.0"}
                                           << QStringList{"3.0 (2)", "3.0", "3.0b2", "3.0a1", "3.0d4"};
    }
    void newestFirst()
    {
        QFETCH(QStringList, given);
        QFETCH(QStringList, expected);
        Ovra::UpdateList updates;
        for (const QString &v : given)
            updates.push_back(release(v, QStringLiteral("<p>notes of %1</p>").arg(v)));
        const auto c = checker();
        // Called directly instead of through choose(), which would sort a copy and hide the
        // reordering checked next.
        window()->ChooseUpdate(c, updates);

        QCOMPARE(versions(updates), expected); // the caller's list is reordered
        QCOMPARE(rows(window()->pumUpdates()), expected);
        QCOMPARE(window()->pumUpdates()->currentIndex(), 0);
        QCOMPARE(Probe::checker(window()), c);
        QCOMPARE(Probe::stage(window()), Stage::ChoosingUpdate);
        // Every row carries its own record, and only row 0 was displayed, once.
        for (int i = 0; i < int(updates.size()); ++i)
            QCOMPARE(window()->pumUpdates()->itemData(i).value<std::shared_ptr<Ovra::UpdateInformation>>(), updates[i]);
        // One page, although several rows were added: filling the pop-up must not display releases
        // on the way.
        QCOMPARE(notes()->pages.size(), 1);
        QCOMPARE(notes()->pages.first().source, QStringLiteral("<p>notes of %1</p>").arg(expected.first()));
    }

    void oneReleaseHidesTheList()
    {
        choose({release("2.1")});
        QVERIFY(label("lblVersions")->isHidden());
        QVERIFY(window()->pumUpdates()->isHidden());
        QCOMPARE(window()->pumUpdates()->count(), 1);
        QCOMPARE(window()->pumUpdates()->currentIndex(), 0);
        // A fresh window is needed so that the second half starts from the initial visibility and
        // not from what the single release left behind.
        delete window();
        choose({release("2.1"), release("2.2")});
        QVERIFY(!label("lblVersions")->isHidden());
        QVERIFY(!window()->pumUpdates()->isHidden());
    }

    // Sorting puts 2.2 in row 0, so row 1 shows the notes given first. The page count follows the
    // displays: 1 after choosing, 2 and 3 after the two selections, 4 when clearing the selection
    // falls back to row 0, and still 4 once the rows are gone.
    void changeShowsTheSelectedRelease()
    {
        OvraUpdateWindow *w = choose({release("2.1", "<p>one</p>"), release("2.2", "<p>two</p>")});
        w->pumUpdates()->setCurrentIndex(1);
        QCOMPARE(notes()->pages.last().source, QStringLiteral("<p>one</p>"));
        w->pumUpdates()->setCurrentIndex(0);
        QCOMPARE(notes()->pages.last().source, QStringLiteral("<p>two</p>"));
        QCOMPARE(notes()->pages.size(), 3);
        // Nothing selected while rows exist: row 0 is selected and shown.
        w->pumUpdates()->setCurrentIndex(-1);
        QCOMPARE(w->pumUpdates()->currentIndex(), 0);
        QCOMPARE(notes()->pages.size(), 4);
        // Nothing selected and no rows: nothing is shown.
        w->pumUpdates()->clear();
        QCOMPARE(notes()->pages.size(), 4);
    }

    // ---- showing a release

    void notices_data()
    {
        QTest::addColumn<int>("releases");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("secondary");
        // Taken from the running program instead of being written out, so the expected sentences
        // stay right when its version changes.
        const QString running = Ovra::AppVersionString();
        QTest::newRow("one release") << 1 << "Tolvaro 2" << "A new version of Tolvaro 2 is available!"
                                     << QStringLiteral("You have version %1. Would you like to install version 9.1?").arg(running);
        QTest::newRow("several releases")
            << 2 << "Tolvaro 2" << "A new version of Tolvaro 2 is available!"
            << QStringLiteral("You have version %1 and there are multiple updates available. Install one?").arg(running);
        QTest::newRow("no application name") << 2 << "" << "A new version of this application is available!"
                                             << QStringLiteral("You have version %1 and there are multiple updates available. Install one?").arg(running);
        QTest::newRow("name with markup stays text") << 1 << "<b>Tolvaro</b>" << "A new version of <b>Tolvaro</b> is available!"
                                                     << QStringLiteral("You have version %1. Would you like to install version 9.1?").arg(running);
    }
    void notices()
    {
        QFETCH(int, releases);
        QFETCH(QString, appName);
        QFETCH(QString, main);
        QFETCH(QString, secondary);
        Ovra::UpdateList updates;
        for (int i = 0; i < releases; ++i) {
            // Counts down, so two releases are 9.2 and 9.1, and a single one is 9.1, the version
            // named in the expected sentence.
            updates.push_back(release(QStringLiteral("9.%1").arg(releases - i)));
            // All releases of a row get the same name, so the expected heading does not depend on
            // which one is displayed.
            updates.back()->AppName = appName;
        }
        choose(updates);
        QCOMPARE(label("lblMain")->text(), main);
        QCOMPARE(label("lblSecondary")->text(), secondary);
    }

    void placeholdersReplacedEveryTime()
    {
        // The replacement texts use a placeholder twice, and once in lower case, so replacing just
        // the first match or the exact spelling would leave brackets in the label. Other keys get
        // their own text back, which keeps the rest of the window unchanged.
        Localization::setLookup([](const QString &key, const QString &text, const QString &) {
            if (key == QLatin1String("OvraLocale.kMainNotice"))
                return QStringLiteral("<<AppName>> has news: <<appname>>!");
            if (key == QLatin1String("OvraLocale.kSecondaryNoticeOne"))
                return QStringLiteral("<<NewVersion>>/<<NewVersion>> for <<ThisVersion>>/<<ThisVersion>>");
            return text;
        });
        choose({release("9.1")});
        const QString running = Ovra::AppVersionString();
        QCOMPARE(label("lblMain")->text(), QStringLiteral("Tolvaro 2 has news: Tolvaro 2!"));
        QCOMPARE(label("lblSecondary")->text(), QStringLiteral("9.1/9.1 for %1/%1").arg(running));
    }

    void emptyNotesShowThePlaceholder()
    {
        // 2.2 is row 0 and its notes are three blanks, which are shown as given. The placeholder
        // is for notes of length zero, as in row 1.
        OvraUpdateWindow *w = choose({release("2.1", ""), release("2.2", "   ")});
        QCOMPARE(notes()->pages.last().source, QStringLiteral("   "));
        w->pumUpdates()->setCurrentIndex(1);
        QCOMPARE(notes()->pages.last().source, QStringLiteral("<b>NO UPDATE INFORMATION</b>"));
        // One base file for every page of the process, and it stays.
        QVERIFY(!notes()->pages.first().baseFile.isEmpty());
        QCOMPARE(notes()->pages.last().baseFile, notes()->pages.first().baseFile);
        const QString base = notes()->pages.first().baseFile;
        delete w;
        choose({release("2.3")});
        QCOMPARE(notes()->pages.last().baseFile, base);
        QVERIFY(QFileInfo::exists(base));
    }

    // A release's own picture follows the release's flag and the default picture follows the
    // checker's. In the two default rows the flags disagree, so using the wrong one gives 128
    // where 255 is expected, or the reverse. The last row has neither picture, so the flags have
    // nothing to act on.
    void picture_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("fade");
        QTest::addColumn<bool>("defaultPicture");
        QTest::addColumn<bool>("defaultFade");
        QTest::addColumn<int>("alpha"); // of the shown picture; -1: no picture
        QTest::newRow("own picture") << true << false << false << false << 255;
        QTest::newRow("own picture faded") << true << true << false << false << 128;
        QTest::newRow("default picture") << false << true << true << false << 255;
        QTest::newRow("default picture faded") << false << false << true << true << 128;
        QTest::newRow("no picture at all") << false << true << false << true << -1;
    }
    void picture()
    {
        QFETCH(bool, own);
        QFETCH(bool, fade);
        QFETCH(bool, defaultPicture);
        QFETCH(bool, defaultFade);
        QFETCH(int, alpha);
        const QString address = QStringLiteral("http://pictures.test/p.png");
        // The factory refers to the local address, which works because the picture is fetched
        // during choose(), while this function is still running.
        Ovra::UpdateInformation::setWebClientFactory([&] {
            return std::make_unique<PictureClient>(QHash<QString, QByteArray>{{address, png(solid(20, 20, Qt::red))}});
        });
        auto update = release("2.1");
        update->ImageURL = own ? address : QString();
        update->UseTransparency = fade;
        auto c = checker();
        if (defaultPicture)
            c->DefaultImage = solid(30, 30, Qt::blue);
        c->DefaultUseTransparency = defaultFade;
        OvraUpdateWindow *w = choose({update}, c);

        const QImage shown = Probe::background(w);
        if (alpha < 0) {
            QVERIFY(shown.isNull());
            return;
        }
        // The two pictures differ in size, 20 against 30, so the size alone tells which one was
        // used.
        QCOMPARE(shown.size(), own ? QSize(20, 20) : QSize(30, 30));
        const QColor pixel = shown.pixelColor(5, 5);
        // Half of 255 is 127.5, so rounding may give 127 or 128. The tolerance of one accepts
        // both.
        QVERIFY2(qAbs(pixel.alpha() - alpha) <= 1, qPrintable(QString::number(pixel.alpha())));
        // The hue is compared because it does not depend on alpha: red stays 0 and blue 240, faded
        // or not.
        QCOMPARE(pixel.toRgb().hue(), QColor(own ? Qt::red : Qt::blue).hue());
    }

    void windowGoneWhilePictureLoads()
    {
        // The picture fetch waits in an event loop; the window may be deleted before it returns
        // (shown directly: the pop-up's own signal would not survive its deletion either).
        struct Quitting final : Ovra::WebClient
        {
            QByteArray Get(const QString &, qint64) override
            {
                // Deletes the window from inside its own fetch, then returns a valid picture. The
                // display code therefore comes back with an image in hand and no window to put it
                // in.
                delete OvraUpdateWindow::existing();
                return png(solid(8, 8, Qt::red));
            }
            qint64 HTTPStatusCode() const override { return 200; }
            QString GetRedirectAddress(const QString &url, qint64, qint64) override { return url; }
        };
        Ovra::UpdateInformation::setWebClientFactory([] { return std::make_unique<Quitting>(); });
        auto update = release("2.1");
        update->ImageURL = QStringLiteral("http://pictures.test/p.png");
        QPointer<OvraUpdateWindow> w = window();
        // Set by hand because ChooseUpdate, which normally supplies the checker, is skipped here.
        Probe::checker(w) = checker();
        Probe::display(w, update);
        QVERIFY(!w);
    }

    void navigationWhilePictureLoadsIsRefused()
    {
        // While the picture is fetched the event loop runs, and a script of the notes shown may
        // navigate then: that is no load of the new page, and must not use up its pass.
        struct Navigating final : Ovra::WebClient
        {
            FakeHTMLViewer *notes = nullptr;
            QList<bool> *letIn = nullptr;
            QByteArray Get(const QString &, qint64) override
            {
                *letIn << notes->Navigate(QStringLiteral("https://example.com/by-script"));
                // No picture comes back, so the display goes on to the notes, whose own load must
                // still be let in.
                return QByteArray();
            }
            qint64 HTTPStatusCode() const override { return 200; }
            QString GetRedirectAddress(const QString &url, qint64, qint64) override { return url; }
        };
        QList<bool> letIn;
        FakeHTMLViewer *view = notes();
        Ovra::UpdateInformation::setWebClientFactory([&] {
            auto client = std::make_unique<Navigating>();
            client->notes = view;
            client->letIn = &letIn;
            return client;
        });
        auto update = release("2.1", "<p>notes</p>");
        update->ImageURL = QStringLiteral("http://pictures.test/p.png");
        choose({update});
        // One entry means one fetch, and false means that its navigation was refused. The page
        // after it is accepted, which shows that the pass is given out after the picture has been
        // fetched.
        QCOMPARE(letIn, QList<bool>{false});
        QCOMPARE(view->pages.size(), 1);
        QVERIFY(!view->pages.last().refused);
    }

    void fadingKeepsTheMask()
    {
        // One opaque point in a transparent picture. Scaling the alpha keeps 0 at 0 and takes 255
        // to about 128, whereas setting one alpha for the whole picture would make the point at 7,
        // 7 visible too.
        QImage picture = solid(10, 10, Qt::transparent);
        picture.setPixelColor(2, 2, Qt::green);
        auto c = checker();
        c->DefaultImage = picture;
        OvraUpdateWindow *w = choose({release("2.1")}, c);
        const QImage shown = Probe::background(w);
        QCOMPARE(shown.pixelColor(7, 7).alpha(), 0);
        QVERIFY(qAbs(shown.pixelColor(2, 2).alpha() - 128) <= 1);
    }

    void paintsPictureSqueezedAndTheFrame()
    {
        auto c = checker();
        // 300 × 100: the left third red, the rest blue; squeezed into 148 × 148 the red fills the
        // left third of the square from top to bottom.
        QImage wide(300, 100, QImage::Format_ARGB32);
        // The red part is 100 of 300 columns, so in the square it takes 148 / 3, about 49 columns:
        // x = 10 is red and x = 80 is blue. Red at y = 145 shows the stretching in height, since
        // with its proportions kept the picture would be only about 49 rows high. The square ends
        // at 147, so 150 is already outside.
        wide.fill(Qt::blue);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                wide.setPixelColor(x, y, Qt::red);
        c->DefaultImage = wide;
        c->DefaultUseTransparency = false;
        OvraUpdateWindow *w = choose({release("2.1")}, c);
        const QImage shot = w->grab().toImage();
        const auto colourAt = [&shot](int x, int y) { return shot.pixelColor(x, y); };
        QCOMPARE(colourAt(10, 2), QColor(Qt::red));
        QCOMPARE(colourAt(10, 145), QColor(Qt::red));
        QCOMPARE(colourAt(80, 145), QColor(Qt::blue));
        QCOMPARE(colourAt(146, 10), QColor(Qt::blue));
        QVERIFY(colourAt(150, 10) != QColor(Qt::blue));
        QVERIFY(colourAt(10, 150) != QColor(Qt::blue));
        // The frame: one black line on the points just outside the notes.
        for (int x : {148, 300, 640}) {
            QCOMPARE(colourAt(x, 106), QColor(Qt::black));
            QCOMPARE(colourAt(x, 320), QColor(Qt::black));
        }
        for (int y : {106, 200, 320}) {
            QCOMPARE(colourAt(148, y), QColor(Qt::black));
            QCOMPARE(colourAt(640, y), QColor(Qt::black));
        }
        QVERIFY(colourAt(147, 200) != QColor(Qt::black));
        QVERIFY(colourAt(641, 200) != QColor(Qt::black));
        QVERIFY(colourAt(300, 105) != QColor(Qt::black));
        QVERIFY(colourAt(300, 321) != QColor(Qt::black));
    }

    void noPictureLeavesTheSquareEmpty()
    {
        OvraUpdateWindow *w = choose({release("2.1")});
        const QImage shot = w->grab().toImage();
        // The point 5, 400 is bare window, to the left of the progress bar and below it. Equal
        // colours mean that nothing was drawn in the picture square, while the frame is still
        // there.
        QCOMPARE(shot.pixelColor(70, 70), shot.pixelColor(5, 400));
        QCOMPARE(shot.pixelColor(148, 106), QColor(Qt::black));
    }

    void gateLetsOnlyThePageIn()
    {
        // Before anything was shown every load is refused.
        QVERIFY(!notes()->Navigate(QStringLiteral("https://example.com/")));
        OvraUpdateWindow *w = choose({release("2.1", "<a href=x>x</a>"), release("2.2", "<p>two</p>")});
        QVERIFY(!notes()->pages.last().refused);
        QVERIFY(!notes()->Navigate(QStringLiteral("https://example.com/link")));
        QVERIFY(!notes()->Navigate(QStringLiteral("https://example.com/redirect")));
        // Each new display lets its own page in, and only that.
        w->pumUpdates()->setCurrentIndex(1);
        QVERIFY(!notes()->pages.last().refused);
        QVERIFY(!notes()->Navigate(QStringLiteral("https://example.com/link")));
        // A refused navigation is dropped and not passed on. The browser is reached through
        // requests for a new window, which newWindowGoesToTheBrowser covers.
        QVERIFY(opened.isEmpty());
    }

    void newWindowGoesToTheBrowser_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.com/release?x=1" << true;
        QTest::newRow("http") << "http://example.com/" << true;
        QTest::newRow("mailto") << "mailto:support@example.com" << true;
        QTest::newRow("local file dropped") << "file:///etc/passwd" << false;
        QTest::newRow("script dropped") << "javascript:alert(1)" << false;
        QTest::newRow("other scheme dropped") << "smb://server/share" << false;
    }
    void newWindowGoesToTheBrowser()
    {
        QFETCH(QString, address);
        // This local hides the member of the same name, hence the this-> in front of the recorded
        // addresses below.
        QFETCH(bool, opened);
        choose({release("2.1", "<p>notes</p>")});
        // The viewer handed back for the new window must be the hidden one, and it has to stay
        // blank: the address goes to the browser or nowhere. The notes keep their page in both
        // cases.
        HTMLViewer *target = notes()->OpenInNewWindow(address);
        QCOMPARE(target, newWindow());
        QCOMPARE(this->opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(this->opened.first(), QUrl(address));
        QVERIFY(newWindow()->shownURL.isEmpty());
        QVERIFY(newWindow()->isHidden());
        QCOMPARE(notes()->pages.size(), 1);
    }

    // ---- the install button

    void paymentDeclinedChangesNothing()
    {
        auto paid = release("2.1");
        paid->RequiresPayment = true;
        // A dry run, so the accepted press at the end changes the stage without fetching the
        // archive.
        OvraUpdateWindow *w = choose({paid}, checker(true));
        question.answer = DialogService::Answer::Cancel;
        button("btnOK")->click();
        QCOMPARE(question.messages, QStringList{OvraLocale::kPaymentRequiredMessage()});
        QCOMPARE(question.actions, QStringList{QStringLiteral("Proceed")});
        QCOMPARE(question.windows.first(), w);
        QCOMPARE(Probe::stage(w), Stage::ChoosingUpdate);
        QVERIFY(button("btnOK")->isEnabled());
        QCOMPARE(button("btnCancel")->text(), QStringLiteral("Remind Me Later"));
        QVERIFY(!button("btnSkipVersion")->isHidden());
        QVERIFY(label("lblInstallMessage")->isHidden());
        // Set only once the payment was agreed to, so a declined question leaves no release marked
        // for installing.
        QVERIFY(!w->SelectedUpdate);
        // Asks again: a declined answer is not remembered, so the user can change their mind with
        // a further press.
        button("btnOK")->click();
        QCOMPARE(question.messages.size(), 2);
        question.answer = DialogService::Answer::Action;
        button("btnOK")->click();
        QCOMPARE(question.messages.size(), 3);
        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
        QCOMPARE(w->SelectedUpdate, paid);
    }

    void windowGoneWhileAsking()
    {
        auto paid = release("2.1");
        paid->RequiresPayment = true;
        QPointer<OvraUpdateWindow> w = choose({paid});
        // Action matters here. After Cancel the handler would stop anyway, while after Action it
        // would go on to the download and touch the deleted window.
        question.answer = DialogService::Answer::Action;
        question.deleteTheWindow = true;
        button("btnOK")->click();
        QVERIFY(!w);
        QCOMPARE(question.messages.size(), 1);
    }

    void freeReleaseAsksNothing()
    {
        // release() puts no payment field into the record, so it counts as free. The fake would
        // answer Cancel, so the download stage also shows that no answer was waited for.
        OvraUpdateWindow *w = choose({release("2.1")}, checker(true));
        button("btnOK")->click();
        QVERIFY(question.messages.isEmpty());
        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
    }

    void dryRunDownloadsNothing()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        // The archive address points at the counting server, so a request sent despite the dry run
        // would appear in its count.
        OvraUpdateWindow *w = choose({release("2.1", "", server.url("/Tolvaro2.zip")), release("2.2", "", server.url("/Tolvaro2.zip"))},
                                     checker(true));
        // Row 1 is 2.1, the older release. The press must install the selected release and not
        // simply the newest.
        w->pumUpdates()->setCurrentIndex(1);
        const QStringList tempBefore = entries(QDir::tempPath());
        button("btnOK")->click();

        QCOMPARE(w->SelectedUpdate->Version, QStringLiteral("2.1"));
        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
        QCOMPARE(label("lblInstallMessage")->text(), QStringLiteral("(Dry run, not really installing)"));
        QVERIFY(!label("lblInstallMessage")->isHidden());
        QVERIFY(!control<QProgressBar>("pbProgress")->isHidden());
        QVERIFY(!button("btnOK")->isEnabled());
        QCOMPARE(button("btnCancel")->text(), QStringLiteral("Stop"));
        QVERIFY(button("btnCancel")->isEnabled());
        QVERIFY(button("btnSkipVersion")->isHidden());
        // Locked so that the selection cannot move away from the release being downloaded.
        QVERIFY(!w->pumUpdates()->isEnabled());
        QVERIFY(!w->tmrTimeout()->isActive());
        QVERIFY(Probe::deleteOnCancel(w).isEmpty());
        QVERIFY(Probe::downloadFile(w).isEmpty());
        // Lets the event loop run for a moment, because a request started by the press would reach
        // the server only then.
        QTest::qWait(100);
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(entries(QDir::tempPath()), tempBefore);
    }

    void downloadStartsAfterTheRedirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("fetched");
        QTest::newRow("no redirect") << 0 << "/files/Tolvaro%202.zip";
        QTest::newRow("two redirects") << 2 << "/hop2";
        // Following stops after five hops, and the address reached by then is downloaded as it is,
        // without asking whether it leads further.
        QTest::newRow("seven redirects: the fifth address") << 7 << "/hop5";
    }
    void downloadStartsAfterTheRedirects()
    {
        QFETCH(int, hops);
        QFETCH(QString, fetched);
        ScriptedHttpServer server;
        QVERIFY(server.start());
        QList<bool> timerDuringRedirects;
        OvraUpdateWindow *w = window();
        server.setHandler([&](const ScriptedRequest &request) {
            if (request.method == "HEAD") {
                timerDuringRedirects << w->tmrTimeout()->isActive();
                const QByteArray path = request.target;
                // Turns /hop2 into 2, and the archive's own address into 0. While the number is
                // below hops the answer points to the next one, so two hops run from the archive
                // to /hop1, then /hop2, which answers 200.
                int hop = path.startsWith("/hop") ? path.mid(4).toInt() : 0;
                if (hop < hops)
                    return ScriptedResponse::redirect(server.url(QStringLiteral("/hop%1").arg(hop + 1)).toUtf8());
                return ScriptedResponse::text(200, "");
            }
            return ScriptedResponse::text(200, "archive bytes");
        });
        choose({release("2.1", "", server.url("/files/Tolvaro%202.zip"))});
        const QStringList tempBefore = entries(QDir::tempPath());
        button("btnOK")->click();

        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
        QCOMPARE(label("lblInstallMessage")->text(), QStringLiteral("Downloading..."));
        // A new folder, the decoded file name inside it, not made yet by the button.
        const QStringList made = Probe::deleteOnCancel(w);
        // The folder is listed for removal on cancel and the file inside it for removal on close,
        // so the two lists differ although they concern the same download.
        QCOMPARE(made.size(), 1);
        QVERIFY(!tempBefore.contains(QFileInfo(made.first()).fileName()));
        QVERIFY(QFileInfo(made.first()).isDir());
        QCOMPARE(Probe::downloadFile(w), made.first() + QStringLiteral("/Tolvaro 2.zip"));
        QCOMPARE(Probe::deleteOnClose(w), QStringList{Probe::downloadFile(w)});
        // The timer runs, once, from the moment the download started; not while redirecting.
        QVERIFY(w->tmrTimeout()->isActive());
        QVERIFY(w->tmrTimeout()->isSingleShot());
        // Each HEAD request adds one entry. Two hops need 2 + 1 = 3, as the last address has to
        // say that it does not redirect. Seven hops give 5 + 0, because the limit is reached and
        // /hop5 is not asked.
        QCOMPARE(timerDuringRedirects.size(), qMin(hops, 5) + (hops < 5 ? 1 : 0));
        QVERIFY(!timerDuringRedirects.contains(true));
        // The press returns before the archive has arrived, so the file is polled until its
        // content is complete.
        QTRY_COMPARE(TestFiles::Read(Probe::downloadFile(w)), QByteArray("archive bytes"));
        const ScriptedRequest &get = server.requests().last();
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(QString::fromUtf8(get.target), fetched);
    }

    void recordWithoutAddressFailsAsADownload()
    {
        OvraUpdateWindow *w = choose({release("2.1", "", QString())});
        auto *socket = w->findChild<Ovra::HTTPSSocket *>(QStringLiteral("hsSocket"));
        // Attached before the press, so that an error reported early is counted too.
        QSignalSpy failed(socket, &Ovra::HTTPSSocket::Error);
        button("btnOK")->click();
        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
        // Without an address there is no last path part to name the file after, and this fixed
        // name is used. The failure then comes from the socket, by the same route as that of a
        // broken download.
        QCOMPARE(QFileInfo(Probe::downloadFile(w)).fileName(), QStringLiteral("update.zip"));
        QTRY_COMPARE(failed.count(), 1);
    }

    void redirectTimeoutFetchesTheOwnAddress()
    {
        ScriptedHttpServer server;
        QVERIFY(server.start());
        server.setHandler([](const ScriptedRequest &request) {
            if (request.method == "HEAD") {
                ScriptedResponse stalled;
                // Far longer than the window waits for an answer, so the HEAD request ends by
                // timeout and not by a reply.
                stalled.headDelayMs = 60000;
                return stalled;
            }
            return ScriptedResponse::text(200, "archive bytes");
        });
        OvraUpdateWindow *w = choose({release("2.1", "", server.url("/Tolvaro2.zip"))});
        QElapsedTimer clock;
        clock.start();
        button("btnOK")->click();
        // The redirects are followed inside the button's handler, so click() returns when the
        // waiting is over and the clock measures that wait.
        QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w->tmrTimeout()->isActive());
        // Started after the wait: a timer started before it would have had at most 0.75 s left.
        QVERIFY(w->tmrTimeout()->remainingTime() > 2500);
        QTRY_COMPARE(TestFiles::Read(Probe::downloadFile(w)), QByteArray("archive bytes"));
        QCOMPARE(server.requests().last().method, QByteArray("GET"));
        QCOMPARE(server.requests().last().target, QByteArray("/Tolvaro2.zip"));
    }

    void redirectDeadlineDownloadsTheAddressReached()
    {
        // A quick hop, then one that answers only after the deadline (though within the wait for
        // each answer) and would lead on; the download after it takes longer than the deadline.
        ScriptedHttpServer server;
        QVERIFY(server.start());
        const int deadline = 2000;
        server.setHandler([&](const ScriptedRequest &request) {
            if (request.method == "HEAD") {
                if (request.target == "/hop2")
                    return ScriptedResponse::text(200, "");
                const bool first = request.target == "/Tolvaro2.zip";
                ScriptedResponse next = ScriptedResponse::redirect(server.url(first ? "/hop1" : "/hop2").toUtf8());
                // The second answer comes after 4000 ms: past the deadline of 2000, yet within the
                // 5 seconds allowed for a single answer. What ends the chain is therefore the
                // deadline and not the timeout of one request, and /hop1 is the last address
                // known.
                next.headDelayMs = first ? 0 : 2 * deadline;
                return next;
            }
            ScriptedResponse slow = ScriptedResponse::text(200, "archive ");
            slow.chunks << "bytes";
            slow.chunkDelayMs = 600;
            return slow;
        });
        OvraUpdateWindow *w = choose({release("2.1", "", server.url("/Tolvaro2.zip"))});
        w->RedirectDeadlineMs = deadline;
        QElapsedTimer clock;
        clock.start();
        button("btnOK")->click();
        // The 50 ms of slack allow for a timer that fires a little early.
        QVERIFY2(clock.elapsed() >= deadline - 50, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(Probe::stage(w), Stage::DownloadingUpdate);
        QVERIFY(w->tmrTimeout()->isActive());
        // The deadline ends the redirects only: the download runs on past it to the end.
        QTRY_COMPARE(TestFiles::Read(Probe::downloadFile(w)), QByteArray("archive bytes"));
        QCOMPARE(server.requests().last().method, QByteArray("GET"));
        QCOMPARE(server.requests().last().target, QByteArray("/hop1")); // reached when the deadline came
        // The deadline, long passed, does not stay on the socket for its later requests.
        auto *socket = w->findChild<Ovra::HTTPSSocket *>(QStringLiteral("hsSocket"));
        // This reply arrives in parts with pauses, long after the deadline. Getting it whole shows
        // that the limit was lifted from the socket.
        QCOMPARE(socket->Get(server.url("/later"), 5), QByteArray("archive bytes"));
    }

    void otherStagesIgnoreThePress_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("downloading") << int(Stage::DownloadingUpdate);
        QTest::newRow("error shown") << int(Stage::ErrorShown);
        QTest::newRow("cancelled") << int(Stage::Cancelled);
    }
    void otherStagesIgnoreThePress()
    {
        QFETCH(int, stage);
        auto paid = release("2.1");
        paid->RequiresPayment = true;
        OvraUpdateWindow *w = choose({paid}, checker(true));
        // The stage is forced while btnOK stays enabled, so the press really reaches the handler
        // and has to be turned away there. The release needs payment, so a press treated as a
        // first one would betray itself by a question.
        Probe::stage(w) = Stage(stage);
        button("btnOK")->click();
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY(question.messages.isEmpty());
        QCOMPARE(Probe::stage(w), Stage(stage));
        QVERIFY(!w->SelectedUpdate);
        QVERIFY(!button("btnSkipVersion")->isHidden());
        QVERIFY(quits.isEmpty());
    }

    // If another window is behind the update window, all the others are shown from back to front,
    // which puts the update window last and keeps their order. BUCA: showing A gives ABUC, C gives
    // CABU and B gives BCAU. B is shown although it was in front already, since it would otherwise
    // end up behind C and A. When the update window is last already, nothing is shown.
    void quitAndInstallOrdersTheWindows_data()
    {
        QTest::addColumn<QString>("before"); // front to back; U is the update window
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("after");
        QTest::newRow("update window in front") << "UAB" << "BA" << "ABU";
        QTest::newRow("update window between") << "AUB" << "BA" << "ABU";
        QTest::newRow("update window alone") << "U" << "" << "U";
        QTest::newRow("update window behind") << "ABU" << "" << "ABU";
        QTest::newRow("three others") << "BUCA" << "ACB" << "BCAU";
    }
    void quitAndInstallOrdersTheWindows()
    {
        QFETCH(QString, before);
        QFETCH(QString, shown);
        QFETCH(QString, after);
        QTemporaryDir bundles;
        OvraUpdateWindow *w = choose({release("2.1")});
        auto initiater = std::make_shared<Ovra::UpdateInitiater>();
        // A real folder with an executable in it, because the press checks that the unpacked
        // release is there before it quits.
        initiater->setReplacementAppFolder(FakeBundle::Make(bundles.path(), "Tolvaro2.app", "Tolvaro2", "new"));
        initiater->setReplacementExecutableName(QStringLiteral("Tolvaro2"));
        Probe::initiater(w) = initiater;
        Probe::stage(w) = Stage::AwaitingInstall;

        // U is entered beforehand, so the loop makes plain windows for the other letters only. The
        // vector owns those, and the map and the list just point to them.
        QHash<QChar, QWidget *> byName{{u'U', w}};
        std::vector<std::unique_ptr<QWidget>> others;
        FakeWindowList list;
        for (QChar c : before) {
            if (!byName.contains(c)) {
                others.push_back(std::make_unique<QWidget>());
                byName.insert(c, others.back().get());
            }
            list.order << byName.value(c);
        }
        WindowList::setInstance(&list);
        const auto names = [&byName](const QList<QWidget *> &windows) {
            QString text;
            for (QWidget *x : windows)
                text += byName.key(x);
            return text;
        };

        button("btnOK")->click();
        QCOMPARE(names(list.shown), shown);
        QCOMPARE(names(list.order), after);
        // One entry, so the quit was asked for once, with code 0.
        QCOMPARE(quits, QList<int>{0});
        // The installation was handed to the application before quitting; the window keeps its own.
        QCOMPARE(installingAtQuit, initiater);
        QCOMPARE(Probe::initiater(w), initiater);
        QCOMPARE(initiater->ReplacementAppFolder(), bundles.path() + QStringLiteral("/Tolvaro2.app"));
    }

    void quitClosesTheWindowsThenEndsTheLoop()
    {
        // The program's own quit: every window gets its close (so its close handler runs) while
        // the event loop still runs; then the loop ends with code 0.
        struct Recording final : QWidget
        {
            QEventLoop *loop = nullptr;
            bool closedWhileRunning = false;
            void closeEvent(QCloseEvent *event) override
            {
                // Noted during the close itself, since by the time the test can look the loop has
                // ended and the question could no longer be answered.
                closedWhileRunning = loop->isRunning();
                event->accept();
            }
        };
        QTemporaryDir bundles;
        QPointer<OvraUpdateWindow> w = choose({release("2.1")});
        auto initiater = std::make_shared<Ovra::UpdateInitiater>();
        initiater->setReplacementAppFolder(FakeBundle::Make(bundles.path(), "Tolvaro2.app", "Tolvaro2", "new"));
        initiater->setReplacementExecutableName(QStringLiteral("Tolvaro2"));
        Probe::initiater(w) = initiater;
        Probe::stage(w) = Stage::AwaitingInstall;
        QEventLoop loop;
        Recording other;
        other.loop = &loop;
        other.show();
        // An empty handler brings back the program's own quit, which is the code tested here.
        OvraUpdateWindow::setQuitHandler({});
        // Posted so that the click comes once the loop below is running. The window is the timer's
        // context, so the click is dropped if the window has gone by then.
        QTimer::singleShot(0, w, [w] { w->findChild<QPushButton *>(QStringLiteral("btnOK"))->click(); });
        // A way out if the quit does not end the loop: code 99 then fails the comparison instead
        // of leaving the run hanging. The timer belongs to the loop and goes with it.
        QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
        const int code = loop.exec();
        // Put back before the first check, because a failed one returns at once and the following
        // tests would then run the real quit.
        recordQuits();
        QCOMPARE(code, 0);
        QVERIFY(other.closedWhileRunning);
        QVERIFY(!other.isVisible());
        QTRY_VERIFY(!w);
        QCOMPARE(App::instance().UpdateInitiater(), initiater);
    }

    void quitAndInstallNeedsTheUnpackedRelease_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("bundle gone") << "bundle";
        QTest::newRow("executable gone") << "executable";
    }
    void quitAndInstallNeedsTheUnpackedRelease()
    {
        QFETCH(QString, damage);
        QTemporaryDir bundles;
        OvraUpdateWindow *w = choose({release("2.1")});
        const QString bundle = FakeBundle::Make(bundles.path(), "Tolvaro2.app", "Tolvaro2", "new");
        auto initiater = std::make_shared<Ovra::UpdateInitiater>();
        initiater->setReplacementAppFolder(bundle);
        initiater->setReplacementExecutableName(QStringLiteral("Tolvaro2"));
        Probe::initiater(w) = initiater;
        Probe::stage(w) = Stage::AwaitingInstall;
        // The damage is done after the paths were stored and the stage was set, so what counts is
        // the state of the disk when the button is pressed, not when the release was unpacked.
        if (damage == QLatin1String("bundle"))
            QVERIFY(QDir(bundle).removeRecursively());
        else
            QVERIFY(QFile::remove(bundle + QStringLiteral("/Contents/Linux/Tolvaro2")));

        button("btnOK")->click();
        QVERIFY(quits.isEmpty());
        // Nothing was handed over either. Otherwise the application would hold an installation
        // whose files are gone.
        QVERIFY(!App::instance().UpdateInitiater());
    }
};

int main(int argc, char *argv[])
{
    // Temporary items of the window go to a folder of this run, so that a test can see what was made.
    QTemporaryDir temp;
    // Set before the application object and the first window exist, because Qt takes the temporary
    // folder from this variable on Unix. The folder was declared first and so is removed last,
    // after the application and the tests have gone.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    App app(argc, argv);
    tst_OvraUpdateWindow tc;
    // The result is kept and returned at the end, so that the application's own closing step can
    // still run and a failed test is nevertheless reported by the exit code.
    const int status = QTest::qExec(&tc, argc, argv);
    app.Event_LoopEnded();
    return status;
}

#include "tst_OvraUpdateWindow.moc"
