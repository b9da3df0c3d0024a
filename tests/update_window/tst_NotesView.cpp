// The update window's notes on the real web view: the notes page loads, a link in it is refused,
// and a link that asks for a new window reaches the browser opener instead, once for each click;
// a script opens nothing by itself, and a window it opens on a click hands on one address at
// most. Links point at a scripted server on 127.0.0.1 so that a load let through would show as a
// request.
#include "OvraUpdateWindow.h"
#include "ScriptedHttpServer.h"
#include "SystemBrowser.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "WebEngineViewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

namespace {

std::shared_ptr<Ovra::UpdateInformation> release(const QString &version, const QString &notes)
{
    QJsonObject binary{{"URL", "http://127.0.0.1:1/Tolvaro2.zip"}, {"ExecutableName", "Tolvaro2"}};
    QJsonObject object{{"AppName", "Tolvaro 2"}, {"Version", version}, {"ReleaseNotes", notes}, {"LinuxBinary", binary}};
    return std::make_shared<Ovra::UpdateInformation>(QJsonValue(object));
}

// Where a click finds the page's first link, and its second (the view is 491 by 213).
const QPoint kFirstLink(50, 50);
const QPoint kSecondLink(400, 50);

QString link(const QString &id, int left, const QString &href, const QString &target, const QString &extra = {})
{
    return QStringLiteral("<a id=\"%3\" href=\"%4\" target=\"%5\" %6 style=\"position:absolute;left:%1px;"
                          "top:0;width:%2px;height:150px;display:block\">link</a>")
        .arg(left)
        .arg(left == 0 ? 300 : 150)
        .arg(id, href, target, extra);
}

// A link filling the top left of the page, where a click finds it.
QString linkPage(const QString &text, const QString &href, const QString &target)
{
    return QStringLiteral("<p id=\"n\">%1</p>").arg(text) + link(QStringLiteral("a"), 0, href, target);
}

// A page whose first link is given, with a second link beside it that opens second in a new window.
QString withSecondLink(const QString &page, const QString &second)
{
    return page + link(QStringLiteral("b"), 320, second, QStringLiteral("_blank"));
}

// The page inside a frame, the frame covering the links' place.
QString framed(const QString &page)
{
    return QStringLiteral("<iframe style=\"position:absolute;left:0;top:0;width:480px;height:150px;border:0\" "
                          "srcdoc=\"%1\"></iframe>")
        .arg(page.toHtmlEscaped());
}

// Runs a script in the page and waits for its result.
QVariant evaluate(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000)
        QTest::qWait(10);
    return result;
}

// A property ("tagName", "id") of what the page has laid out at point; "" for nothing there.
QString elementAt(QWebEngineView *view, QPoint point, const QString &property)
{
    const QString script =
        QStringLiteral("(document.elementFromPoint(%1, %2) || {}).%3 || ''").arg(point.x()).arg(point.y()).arg(property);
    return evaluate(view, script).toString();
}

// Whether the page has laid out a link, or the frame holding one, at point.
bool linkAt(QWebEngineView *view, QPoint point)
{
    return QStringList({"A", "IFRAME"}).contains(elementAt(view, point, QStringLiteral("tagName")));
}

// Off every link of the pages here.
const QPoint kPlainText(240, 190);

// A real click on the page at a point of a link (a script's click opens no window).
void clickAt(QWebEngineView *view, QPoint point)
{
    QTRY_VERIFY_WITH_TIMEOUT(linkAt(view, point), 10000);
    QWidget *surface = view->focusProxy();
    QVERIFY(surface);
    QTest::mouseClick(surface, Qt::LeftButton, {}, point);
}

} // namespace

// Stands for the system's handler of a scheme that the engine does not show itself.
class SchemeHandler : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> handed;

public slots:
    void open(const QUrl &url) { handed << url; }
};

class tst_NotesView : public QObject
{
    Q_OBJECT

    QTemporaryDir prefs;
    QList<QUrl> opened;
    ScriptedHttpServer server;

    QWebEngineView *notesView()
    {
        auto *viewer = OvraUpdateWindow::existing()->findChild<WebEngineViewer *>(QStringLiteral("hvNotes"));
        return viewer ? viewer->view() : nullptr;
    }

    // Shows the notes and waits until the page has loaded.
    QWebEngineView *show(const QString &notes)
    {
        OvraUpdateWindow *w = OvraUpdateWindow::instance();
        QWebEngineView *view = notesView();
        QSignalSpy loaded(view, &QWebEngineView::loadFinished);
        Ovra::UpdateList updates{release("2.1", notes), release("2.2", notes)};
        w->ChooseUpdate(Ovra::UpdateChecker::Create(prefs.path()), updates);
        if (!loaded.wait(20000) || !loaded.first().first().toBool())
            return nullptr;
        return view;
    }

    QString pageText(QWebEngineView *view)
    {
        QString text = QStringLiteral("<none>");
        bool done = false;
        view->page()->toPlainText([&](const QString &t) {
            text = t;
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 10000)
            QTest::qWait(20);
        return text;
    }

    // After whatever the page tried, a click on its first link: that link, and nothing else,
    // reaches the opener, and nothing was loaded.
    void onlyTheClickedLinkOpens(QWebEngineView *view, const QString &address)
    {
        clickAt(view, kFirstLink);
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 10000);
        QCOMPARE(opened, QList<QUrl>{QUrl(address)});
        QCOMPARE(server.requestCount(), 0);
    }

    QWebEngineView *newWindowView()
    {
        auto *viewer = OvraUpdateWindow::existing()->findChild<WebEngineViewer *>(QStringLiteral("hvNewWindow"));
        return viewer ? viewer->view() : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.start());
        server.setHandler([](const ScriptedRequest &) { return ScriptedResponse::text(200, "<p>followed</p>"); });
        SystemBrowser::setOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        Ovra::UpdateInformation::setWebClientFactory([] { return std::unique_ptr<Ovra::WebClient>(); });
    }

    void cleanup()
    {
        // Web views go before the application object.
        delete OvraUpdateWindow::existing();
        opened.clear();
        server.clearRequests();
    }

    void cleanupTestCase()
    {
        SystemBrowser::setOpener({});
        Ovra::UpdateInformation::setWebClientFactory({});
    }

    void notesLoad()
    {
        QWebEngineView *view = show(QStringLiteral("<h1>Tolvaro 2.2</h1><p>Faster export &amp; fixes.</p>"));
        QVERIFY(view);
        QCOMPARE(pageText(view).simplified(), QStringLiteral("Tolvaro 2.2 Faster export & fixes."));
        // Copy from the Edit commands while the notes have the focus copies their selection.
        auto *viewer = OvraUpdateWindow::existing()->findChild<WebEngineViewer *>(QStringLiteral("hvNotes"));
        QGuiApplication::clipboard()->clear();
        viewer->EditAction(QStringLiteral("EditSelectAll"))->trigger();
        viewer->EditAction(QStringLiteral("EditCopy"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text().simplified(),
                                  QStringLiteral("Tolvaro 2.2 Faster export & fixes."), 10000);
        // The page may not reach local files.
        QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::PluginsEnabled));
        // Nor open a window without the user's click or key.
        QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
    }

    void notesTooLargeForAnAddressLoad_data()
    {
        QTest::addColumn<QString>("filler");
        QTest::addColumn<int>("size"); // of the notes in UTF-8
        QTest::newRow("beyond the address limit") << QString(1000, u'x') << 3 * 1024 * 1024;
        // Each byte outside ASCII takes three characters in the address.
        QTest::newRow("within the limit, not once encoded") << QString(500, QChar(0x0436)) << 800 * 1024;
    }
    void notesTooLargeForAnAddressLoad()
    {
        // Beyond what the engine takes as a data address: loaded from a private file instead.
        QFETCH(QString, filler);
        QFETCH(int, size);
        QString notes = QStringLiteral("<p id=\"first\">first line</p>");
        filler = QStringLiteral("<p>") + filler + QStringLiteral("</p>");
        for (qsizetype bytes = 0; bytes < size; bytes += filler.toUtf8().size())
            notes += filler;
        notes += QStringLiteral("<p>last line</p>");
        QWebEngineView *view = show(notes);
        QVERIFY(view);
        const QString text = pageText(view);
        QVERIFY(text.startsWith(QStringLiteral("first line")));
        QVERIFY(text.trimmed().endsWith(QStringLiteral("last line")));
    }

    void linkIsRefused()
    {
        QWebEngineView *view = show(linkPage(QStringLiteral("the notes"), server.url("/elsewhere"), QStringLiteral("_self")));
        QVERIFY(view);
        const QUrl before = view->page()->url();
        // The engine ends a refused navigation as a failed load; one let through would end after
        // the server's answer.
        QSignalSpy ended(view, &QWebEngineView::loadFinished);
        clickAt(view, kFirstLink);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), false);
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(view->page()->url(), before);
        QVERIFY(pageText(view).contains(QStringLiteral("the notes")));
        QVERIFY(opened.isEmpty());
    }

    void linkInAFrameIsRefused()
    {
        // A link the engine cannot follow itself would be handed to the system's handler of its
        // scheme, past the browser opener and its choice of schemes.
        SchemeHandler handler;
        QDesktopServices::setUrlHandler(QStringLiteral("tolvaro-test"), &handler, "open");
        const QString second = server.url("/after");
        QWebEngineView *view = show(framed(withSecondLink(
            linkPage(QStringLiteral("in a frame"), QStringLiteral("tolvaro-test://run"), QStringLiteral("_self")), second)));
        QVERIFY(view);
        clickAt(view, kFirstLink);
        // The frame's next click, on a link to a new window, is handled after the first.
        clickAt(view, kSecondLink);
        QTRY_COMPARE_WITH_TIMEOUT(opened, QList<QUrl>{QUrl(second)}, 10000);
        QDesktopServices::unsetUrlHandler(QStringLiteral("tolvaro-test"));
        QCOMPARE(handler.handed, QList<QUrl>());
    }

    void newWindowLinkGoesToTheBrowser()
    {
        const QString address = server.url("/release-page?from=notes");
        QWebEngineView *view = show(linkPage(QStringLiteral("the notes"), address, QStringLiteral("_blank")));
        QVERIFY(view);
        auto *target = OvraUpdateWindow::existing()->findChild<WebEngineViewer *>(QStringLiteral("hvNewWindow"));
        QVERIFY(target);
        // The hidden viewer's load of the address ends, refused, once it has been handed on.
        QSignalSpy ended(newWindowView(), &QWebEngineView::loadFinished);
        clickAt(view, kFirstLink);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().first().toBool(), false);
        QCOMPARE(opened, QList<QUrl>{QUrl(address)});
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(pageText(view).contains(QStringLiteral("the notes")));
        QVERIFY(target->isHidden());
        // Each click opens the link again.
        clickAt(view, kFirstLink);
        QTRY_COMPARE_WITH_TIMEOUT(opened, (QList<QUrl>{QUrl(address), QUrl(address)}), 10000);
    }

    void contextMenuOpensALinkInTheBrowser()
    {
        // Choosing "Open link in new window" on a link is the user's own wish too.
        const QString address = server.url("/release-page");
        QWebEngineView *view = show(linkPage(QStringLiteral("the notes"), address, QStringLiteral("_self")));
        QVERIFY(view);
        const auto shownMenu = [] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *menu = qobject_cast<QMenu *>(widget); menu && menu->isVisible())
                    return menu;
            }
            return static_cast<QMenu *>(nullptr);
        };
        // The menu opens on the press and takes the release itself.
        QTRY_VERIFY_WITH_TIMEOUT(linkAt(view, kFirstLink), 10000);
        QTest::mousePress(view->focusProxy(), Qt::RightButton, {}, kFirstLink);
        QTRY_VERIFY_WITH_TIMEOUT(shownMenu(), 10000);
        QAction *open = view->pageAction(QWebEnginePage::OpenLinkInNewWindow);
        QVERIFY(shownMenu()->actions().contains(open));
        open->trigger();
        shownMenu()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!opened.isEmpty(), 10000);
        QCOMPARE(opened, QList<QUrl>{QUrl(address)});
    }

    void scriptOpensNoWindow_data()
    {
        QTest::addColumn<QString>("script"); // %1: an address of the server
        QTest::newRow("at once")
            << QStringLiteral("for (let i = 0; i < 15; i++) window.open('%1' + i); document.title = 'opened';");
        QTest::newRow("on a timer")
            << QStringLiteral("setTimeout(() => { for (let i = 0; i < 15; i++) window.open('%1' + i); "
                              "document.title = 'opened'; }, 200);");
        QTest::newRow("a link's click from the script")
            << QStringLiteral("onload = () => { const a = document.createElement('a'); a.href = '%1'; a.target = '_blank'; "
                              "document.body.appendChild(a); a.click(); document.title = 'opened'; };");
    }
    void scriptOpensNoWindow()
    {
        // The page's own attempts come first; a click on a link after them is the one thing that
        // reaches the opener, and comes after any window the attempts would have opened.
        QFETCH(QString, script);
        const QString address = server.url("/release-page");
        const QString page = QStringLiteral("<script>%1</script>").arg(script.arg(server.url("/loop")));
        QWebEngineView *view = show(page + linkPage(QStringLiteral("the notes"), address, QStringLiteral("_blank")));
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("opened"), 10000);
        // Only once the script is done: a window it opened in answer to this click would count.
        onlyTheClickedLinkOpens(view, address);
    }

    void aClickOpensOneWindow()
    {
        // A click on a link whose handler asks for many windows opens one; the next click on
        // another link then opens that one alone.
        const QString loop = server.url("/loop");
        const QString second = server.url("/second");
        const QString handler = QStringLiteral("onclick=\"for (let i = 0; i < 15; i++) window.open('%1' + i)\"").arg(loop);
        const QString first = link(QStringLiteral("a"), 0, server.url("/first"), QStringLiteral("_blank"), handler);
        QWebEngineView *view = show(withSecondLink(QStringLiteral("<p>the notes</p>") + first, second));
        QVERIFY(view);
        clickAt(view, kFirstLink);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
        clickAt(view, kSecondLink);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 10000);
        QCOMPARE(opened.last(), QUrl(second));
        QVERIFY2(opened.first().toString().startsWith(loop) || opened.first() == QUrl(server.url("/first")),
                 qPrintable(opened.first().toString()));
        QCOMPARE(server.requestCount(), 0);
    }

    void aWindowFromAClickTakesOneAddress_data()
    {
        // The page's clicked() handles the click on its first link, which aims at target; the page
        // calls done() once it has tried all it means to, and keeps a window it opens in w.
        // %1 is an address of the server.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("page");
        QTest::addColumn<int>("most"); // of the addresses it tries, how many may reach the opener
        // The click's time has run out by then: not even a first address is taken.
        QTest::newRow("a kept window moved after the click")
            << QStringLiteral("_self")
            << QStringLiteral("<script>function clicked() { w = window.open('about:blank'); "
                              "setTimeout(() => { w.location = '%1later'; done(); }, 2500); return false; }</script>")
            << 0;
        QTest::newRow("a kept window moved again and again")
            << QStringLiteral("_self")
            << QStringLiteral("<script>function clicked() { w = window.open('about:blank'); let i = 0; "
                              "const t = setInterval(() => { try { w.location = '%1loop' + i; } catch (e) {} "
                              "if (++i == 300) { clearInterval(t); done(); } }, 10); return false; }</script>")
            << 1;
        // The link opens win1 with its own address; the page then aims at win1 by name with a
        // script, a form and a link in a frame.
        QTest::newRow("a named window aimed at again")
            << QStringLiteral("win1")
            << QStringLiteral("<script>function clicked() { setTimeout(() => { window.open('%1by-name', 'win1'); "
                              "document.forms[0].submit(); frames[0].postMessage('go', '*'); }, 1000); return true; } "
                              "onmessage = done;</script>"
                              "<form target=\"win1\" action=\"%1by-form\"><input name=\"q\" value=\"1\"></form>"
                              "<iframe style=\"display:none\" srcdoc=\"<a id=x target=win1 href='%1by-frame'></a><script>"
                              "onmessage = () => { document.getElementById('x').click(); parent.postMessage('clicked', '*'); };"
                              "</script>\"></iframe>")
            << 1;
    }
    void aWindowFromAClickTakesOneAddress()
    {
        // A window that a click lets a script open hands on at most its first address, asked for
        // within the click's time, and is closed; a script that keeps the window or knows its name
        // later reaches nothing through it. A click on a link after all that opens that link alone.
        QFETCH(QString, target);
        QFETCH(QString, page);
        QFETCH(int, most);
        const QString second = server.url("/release-page");
        const QString clicked = QStringLiteral("onclick=\"return clicked()\"");
        QWebEngineView *view = show(QStringLiteral("<script>let w = null; function done() { document.title = 'done'; }</script>") +
                                    link(QStringLiteral("a"), 0, server.url("/first"), target, clicked) +
                                    link(QStringLiteral("b"), 320, second, QStringLiteral("_blank")) +
                                    page.arg(server.url("/")));
        QVERIFY(view);
        clickAt(view, kFirstLink);
        QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("done"), 20000);
        // Before the next click, whose window would take the place of this one.
        QTRY_VERIFY_WITH_TIMEOUT(evaluate(view, QStringLiteral("!w || w.closed")).toBool(), 10000);
        const QList<QUrl> fromScript = opened;
        clickAt(view, kSecondLink);
        QTRY_VERIFY_WITH_TIMEOUT(opened.size() > fromScript.size(), 10000);
        QVERIFY2(fromScript.size() <= most, qPrintable(QUrl::toStringList(fromScript).join(u' ')));
        QCOMPARE(opened.mid(fromScript.size()), QList<QUrl>{QUrl(second)});
        QCOMPARE(server.requestCount(), 0);
    }

    void aKeyAfterAClickOpensNothing()
    {
        // A click on the notes' text leaves a script that opens a window on every key nothing to
        // open it with, however long after it the key comes; a click on a link then opens that link.
        const QString address = server.url("/release-page");
        const QString script = QStringLiteral("<script>onkeydown = () => { window.open('%1'); document.title += 'k'; };</script>")
                                   .arg(server.url("/loop"));
        const QString text = QStringLiteral("<p id=\"t\" style=\"position:absolute;left:0;top:160px;width:480px;"
                                            "height:50px;margin:0\">the notes</p>");
        QWebEngineView *view = show(script + text + link(QStringLiteral("a"), 0, address, QStringLiteral("_blank")));
        QVERIFY(view);
        QWidget *surface = view->focusProxy();
        QTRY_COMPARE_WITH_TIMEOUT(elementAt(view, kPlainText, QStringLiteral("id")), QStringLiteral("t"), 10000);
        QTest::mouseClick(surface, Qt::LeftButton, {}, kPlainText);
        QTest::keyClick(surface, Qt::Key_X);
        QTRY_VERIFY_WITH_TIMEOUT(view->title().endsWith(QLatin1Char('k')), 10000);
        onlyTheClickedLinkOpens(view, address);
    }

    // ---- the viewer by itself: the update window takes Return for its default button

    void enterOnALinkOpensItAndOtherKeysNothing()
    {
        // A key handler that opens a window on any key gets none: only Enter, which follows the
        // focused link, opens one, and after the key before it.
        const QString address = server.url("/release-page");
        QStringList asked;
        QWidget frame;
        frame.resize(491, 213);
        auto *notes = new WebEngineViewer(&frame);
        notes->resize(frame.size());
        WebEngineViewer target;
        notes->setNewWindowHandler([&](HTMLViewer *) { return &target; });
        target.setCancelLoadHandler([&](HTMLViewer *, const QString &url) {
            asked << url;
            return true;
        });
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        QSignalSpy loaded(notes->view(), &QWebEngineView::loadFinished);
        notes->LoadPage(linkPage(QStringLiteral("the notes"), address, QStringLiteral("_blank")) +
                            QStringLiteral("<script>onkeydown = e => { if (e.key == 'x') window.open('%1'); "
                                           "document.title += e.key; };</script>")
                                .arg(server.url("/by-key")),
                        prefs.filePath(QStringLiteral("base")));
        QVERIFY(loaded.wait(20000));
        QWidget *surface = notes->view()->focusProxy();
        notes->view()->setFocus();
        // Tab moves the page's focus to the link.
        QTest::keyClick(surface, Qt::Key_Tab);
        QTRY_COMPARE_WITH_TIMEOUT(evaluate(notes->view(), QStringLiteral("document.activeElement.id")).toString(),
                                  QStringLiteral("a"), 10000);
        QTest::keyClick(surface, Qt::Key_X);
        QTRY_VERIFY_WITH_TIMEOUT(notes->view()->title().endsWith(QLatin1Char('x')), 10000);
        QTest::keyClick(surface, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 10000);
        QCOMPARE(asked, QStringList{address});
        QCOMPARE(server.requestCount(), 0);
    }
};

int main(int argc, char *argv[])
{
    // The web engine needs its sandbox off when run as root (CI), and shared GL contexts set before
    // the application object, since the view is made after start.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The notes' base file is kept for the process: it goes to a folder of this run.
    QTemporaryDir temp;
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    QApplication app(argc, argv);
    tst_NotesView tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_NotesView.moc"
