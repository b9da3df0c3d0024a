// The application's side of the update window: reaching the window through the module, reporting
// a module that cannot be loaded, and closing and destroying the window at quit so that the checker
// it holds saves the ignore list. The window is linked in here; the module file is what the
// program loads.
#include "App.h"
#include "HTMLViewer.h"
#include "OvraUpdateWindow.h"
#include "RecordingDialogs.h"
#include "TestFiles.h"
#include "UpdateChecker.h"
#include "UpdateWindowLink.h"
#include "UpdateWindowModule.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The window as the module serves it, without the module file.
class LinkedModule final : public UpdateWindowModule
{
public:
    void ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates) override
    {
        OvraUpdateWindow::instance()->ChooseUpdate(checker, updates);
    }
    QWidget *ExistingUpdateWindow() override { return OvraUpdateWindow::existing(); }
};

// No web engine in these tests: the notes go nowhere.
class SilentViewer final : public HTMLViewer
{
public:
    using HTMLViewer::HTMLViewer;
    void LoadPage(const QString &, const QString &) override {}
    void LoadURL(const QString &) override {}
};

QString Releases(const QStringList &versions)
{
    QJsonArray list;
    for (const QString &version : versions) {
        const QJsonObject binary{{"URL", "http://127.0.0.1:9/Tolvaro2.zip"},
                                 {"Hash", "0123456789abcdef0123456789abcdef"},
                                 {"ExecutableName", "Tolvaro2"}};
        list.append(QJsonObject{{"AppName", "Tolvaro2"}, {"Version", version}, {"LinuxBinary", binary}});
    }
    return QString::fromUtf8(QJsonDocument(list).toJson());
}

// Records the order in which the window is closed and destroyed.
class CloseWatch final : public QObject
{
public:
    explicit CloseWatch(QWidget *window)
    {
        window->installEventFilter(this);
        connect(window, &QObject::destroyed, this, [this] { seen << "destroyed"; });
    }
    QStringList seen;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            seen << "closed";
        return false;
    }
};

} // namespace

class tst_UpdateWindowLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void quitClosesTheWindowAndSavesTheIgnoreList();
    void windowClosedBeforeTheQuitIsOnlyDestroyed();
    void quitWithoutAWindowDoesNothing();
    void moduleThatCannotBeLoadedIsReported_data();
    void moduleThatCannotBeLoadedIsReported();

private:
    QTemporaryDir mFolder;
};

void tst_UpdateWindowLink::initTestCase()
{
    QVERIFY(mFolder.isValid());
    OvraUpdateWindow::setViewerFactory(
        [](QWidget *parent, HTMLViewer::Renderer) -> HTMLViewer * { return new SilentViewer(parent); });
}

void tst_UpdateWindowLink::cleanup()
{
    Ovra::UpdateWindowService::setInstance(nullptr);
    delete OvraUpdateWindow::existing();
}

void tst_UpdateWindowLink::quitClosesTheWindowAndSavesTheIgnoreList()
{
    LinkedModule module;
    UpdateWindowLink link(&module);
    Ovra::UpdateWindowService::setInstance(&link);

    const QString folder = mFolder.filePath("quit");
    QVERIFY(QDir().mkpath(folder));
    std::shared_ptr<Ovra::UpdateChecker> checker = Ovra::UpdateChecker::Create(folder);
    const QString prefFile = checker->PrefFile();
    checker->IgnoreVersion("2.5");
    checker->TestUpdate(Releases({"3.0", "3.1"}));
    QVERIFY(link.UpdateWindowIsOpen());
    QWidget *window = OvraUpdateWindow::existing();
    QVERIFY(window && window->isVisible());
    CloseWatch watch(window);

    // From here the window holds the checker alone; nothing has been written yet.
    std::weak_ptr<Ovra::UpdateChecker> held = checker;
    checker.reset();
    QVERIFY(!held.expired());
    QVERIFY(!QFile::exists(prefFile));

    App::instance().Event_LoopEnded();
    QCOMPARE(watch.seen, QStringList({"closed", "destroyed"}));
    QVERIFY(!OvraUpdateWindow::existing());
    QVERIFY(held.expired());
    QVERIFY2(TestFiles::Read(prefFile).contains("2.5"), "the ignore list reaches the preferences file");
}

void tst_UpdateWindowLink::windowClosedBeforeTheQuitIsOnlyDestroyed()
{
    LinkedModule module;
    UpdateWindowLink link(&module);
    Ovra::UpdateWindowService::setInstance(&link);
    const QString folder = mFolder.filePath("closed");
    QVERIFY(QDir().mkpath(folder));
    Ovra::UpdateChecker::Create(folder)->TestUpdate(Releases({"3.0"}));
    QWidget *window = OvraUpdateWindow::existing();
    QVERIFY(window);
    CloseWatch watch(window);

    // Closed while the loop still ran; its deletion is still pending when the loop ends.
    window->close();
    App::instance().Event_LoopEnded();
    QCOMPARE(watch.seen, QStringList({"closed", "destroyed"}));
    QVERIFY(!OvraUpdateWindow::existing());
}

void tst_UpdateWindowLink::quitWithoutAWindowDoesNothing()
{
    // Neither a link whose module was never loaded nor one whose window has gone does anything.
    UpdateWindowLink unloaded(mFolder.filePath("never-loaded.so"));
    unloaded.CloseUpdateWindow();

    LinkedModule module;
    UpdateWindowLink link(&module);
    link.CloseUpdateWindow();
    QVERIFY(!OvraUpdateWindow::existing());
}

void tst_UpdateWindowLink::moduleThatCannotBeLoadedIsReported_data()
{
    QTest::addColumn<QString>("moduleFile");
    QTest::addColumn<QString>("reason");
    const QString folder = mFolder.filePath("modules");
    QDir().mkpath(folder);
    QTest::newRow("missing") << folder + "/TolvaroUpdateWindow.so" << "TolvaroUpdateWindow.so";
    TestFiles::Write(folder + "/garbage.so", QByteArray("\x7f" "ELF but nothing more", 20));
    QTest::newRow("not a library") << folder + "/garbage.so" << "garbage.so";
    // A real plugin of Qt's own, which serves another interface.
    const QString other = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms/libqminimal.so";
    if (QFile::exists(other))
        QTest::newRow("another plugin") << other << "not the update window module";
}

void tst_UpdateWindowLink::moduleThatCannotBeLoadedIsReported()
{
    QFETCH(QString, moduleFile);
    QFETCH(QString, reason);
    RecordingDialogs dialogs;
    UpdateWindowLink link(moduleFile);
    Ovra::UpdateWindowService::setInstance(&link);

    const QString folder = mFolder.filePath(QTest::currentDataTag());
    QVERIFY(QDir().mkpath(folder));
    std::shared_ptr<Ovra::UpdateChecker> checker = Ovra::UpdateChecker::Create(folder);
    checker->TestUpdate(Releases({"3.0"}));

    QCOMPARE(dialogs.messages, QStringList(UpdateWindowLink::kModuleFailedMessage()));
    QVERIFY2(dialogs.explanations.value(0).contains(reason), qPrintable(dialogs.explanations.value(0)));
    QVERIFY(!link.UpdateWindowIsOpen());
    // The checker was not kept, so it saves its preferences as soon as the check lets it go.
    std::weak_ptr<Ovra::UpdateChecker> held = checker;
    checker.reset();
    QVERIFY(held.expired());
    link.CloseUpdateWindow(); // nothing to close
}

int main(int argc, char *argv[])
{
    App app(argc, argv);
    tst_UpdateWindowLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_UpdateWindowLink.moc"
