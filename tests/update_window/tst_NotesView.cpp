// The update window's notes on the real web view: the notes page loads, a link in it is refused,
// and a link that asks for a new window reaches the browser opener instead. Links point at a
// scripted server on 127.0.0.1 so that a load let through would show as a request.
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

// A link filling the top left of the page, where a click finds it.
QString linkPage(const QString &text, const QString &href, const QString &target)
{
    return QStringLiteral("<p id=\"n\">%1</p><a id=\"a\" href=\"%2\" target=\"%3\" style=\"position:absolute;left:0;"
                          "top:0;width:300px;height:150px;display:block\">link</a>")
        .arg(text, href, target);
}

// The same link inside a frame of the page, the frame covering the same place.
QString framed(const QString &page)
{
    return QStringLiteral("<iframe style=\"position:absolute;left:0;top:0;width:300px;height:150px;border:0\" "
                          "srcdoc=\"%1\"></iframe>")
        .arg(page.toHtmlEscaped());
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

    // A real click on the page at a point of the link (a script's click opens no window).
    void clickLink(QWebEngineView *view)
    {
        QWidget *surface = view->focusProxy();
        QVERIFY(surface);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(50, 50));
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
        clickLink(view);
        QTest::qWait(1500);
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
        QWebEngineView *view =
            show(framed(linkPage(QStringLiteral("in a frame"), QStringLiteral("tolvaro-test://run"), QStringLiteral("_self"))));
        QVERIFY(view);
        clickLink(view);
        QTest::qWait(1500);
        QDesktopServices::unsetUrlHandler(QStringLiteral("tolvaro-test"));
        QCOMPARE(handler.handed, QList<QUrl>());
        QVERIFY(opened.isEmpty());
    }

    void newWindowLinkGoesToTheBrowser()
    {
        const QString address = server.url("/release-page?from=notes");
        QWebEngineView *view = show(linkPage(QStringLiteral("the notes"), address, QStringLiteral("_blank")));
        QVERIFY(view);
        clickLink(view);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
        QCOMPARE(opened.first(), QUrl(address));
        QTest::qWait(500);
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(pageText(view).contains(QStringLiteral("the notes")));
        auto *target = OvraUpdateWindow::existing()->findChild<WebEngineViewer *>(QStringLiteral("hvNewWindow"));
        QVERIFY(target && target->isHidden());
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
