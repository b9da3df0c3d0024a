/*
 * Sets up the program-wide objects, takes them down in a fixed order and stands between Qt's event
 * delivery and the handlers it calls. The constructor makes the shared menu bar and registers this
 * object as the update engine's holder; Event_LoopEnded and the destructor undo that work.
 * Exceptions caught in notify go to ReportUnhandledException, which logs them and shows a dialog.
 */
#include "App.h"

#include "BuildSettings.h"
#include "DialogService.h"
#include "Main.h"
#include "MainMenuBar.h"
#include "RuntimeException.h"
#include "UpdateWindowService.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace {

QString className(const std::type_info &type)
{
    int status = 0;
    // The demangler allocates the buffer with malloc, so it must go back through std::free, which
    // accepts null. If demangling fails, the raw type name is used.
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString result = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(type.name());
    std::free(name);
    return result;
}

// Set while the dialog of a report is up, so that a second exception is logged without opening
// another dialog.
bool reporting = false;

} // namespace

App::App(int &argc, char **argv)
    : QApplication(argc, argv),
      mMajor(BuildSettings::MajorVersion),
      mMinor(BuildSettings::MinorVersion),
      mBug(BuildSettings::BugVersion),
      mStage(BuildSettings::StageCode),
      mNonRelease(BuildSettings::NonReleaseVersion)
{
    setApplicationName(QStringLiteral("Tolvaro2"));
    setApplicationVersion(QStringLiteral("%1.%2.%3").arg(mMajor).arg(mMinor).arg(mBug));
    // Until the Open event, closing a window does not end the program.
    setQuitOnLastWindowClosed(false);
    mMenuBar = MainMenuBar::instance();
    Ovra::UpdateInitiaterHolder::setInstance(this);
}

App::~App()
{
    // The window goes first: its destructor unparents the shared menu bar, which is then deleted
    // on its own below. The installation is released while this object is still the registered
    // holder.
    Main::destroyInstance();
    mUpdateInitiater.reset();
    Ovra::UpdateInitiaterHolder::setInstance(nullptr);
    MainMenuBar::destroyInstance();
}

App &App::instance()
{
    QCoreApplication *core = QCoreApplication::instance();
    if (!core)
        throw NilObjectException(QStringLiteral("There is no application object."));
    App *app = qobject_cast<App *>(core);
    if (!app)
        throw IllegalCastException(QStringLiteral("The application object is not an App."));
    return *app;
}

void App::setUpdateInitiater(std::shared_ptr<Ovra::UpdateInitiater> initiater)
{
    mUpdateInitiater = std::move(initiater);
}

void App::setVersion(qint64 major, qint64 minor, qint64 bug, qint64 stage, qint64 nonRelease)
{
    mMajor = major;
    mMinor = minor;
    mBug = bug;
    mStage = stage;
    mNonRelease = nonRelease;
}

QString App::ExecutableFile() const
{
    return applicationFilePath();
}

void App::Event_Open()
{
    setAutoQuit(true);
}

void App::Event_LoopEnded()
{
    Ovra::UpdateWindowService::instance().CloseUpdateWindow();
    Main::destroyInstance();
    Ovra::RunPendingUpdate();
}

bool App::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ReportUnhandledException(&e);
    } catch (...) {
        ReportUnhandledException(nullptr);
    }
    // After an exception the event counts as not handled.
    return false;
}

void App::ReportUnhandledException(const std::exception *e)
{
    QString message;
    QString detail;
    if (e) {
        // typeid on the dereferenced pointer gives the thrown object's own class, not
        // std::exception.
        message = QStringLiteral("An exception of class %1 was not handled.").arg(className(typeid(*e)));
        if (const auto *r = dynamic_cast<const RuntimeException *>(e))
            detail = r->Message();
        else
            detail = QString::fromLocal8Bit(e->what());
    } else {
        message = QStringLiteral("An exception of an unknown class was not handled.");
    }
    qWarning("%s %s", qPrintable(message), qPrintable(detail));
    if (reporting)
        return; // the report itself failed; do not loop
    reporting = true;
    // Whatever the dialog throws is swallowed here, so the flag is cleared on each path and later
    // reports show again.
    try {
        DialogService::instance().ShowMessage(message, detail);
    } catch (...) {
    }
    reporting = false;
}
