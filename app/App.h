#pragma once
// The application object. It carries the shared menu bar, the version of the build, and the
// installation that the update engine hands over for quit; it reports an exception that escapes
// an event handler instead of letting it end the program.
#include "OvraInstall.h"

#include <QApplication>

#include <exception>
#include <memory>

class MainMenuBar;

// App is the update engine's holder of the pending installation from its construction on.
class App : public QApplication, public Ovra::UpdateInitiaterHolder
{
    Q_OBJECT
public:
    App(int &argc, char **argv);
    ~App() override;

    // The running application object; raises NilObjectException when there is none and
    // IllegalCastException when it is not an App.
    static App &instance();

    // The pending installation; assigning releases the previous one.
    std::shared_ptr<Ovra::UpdateInitiater> UpdateInitiater() const override { return mUpdateInitiater; }
    void setUpdateInitiater(std::shared_ptr<Ovra::UpdateInitiater> initiater) override;

    MainMenuBar *MenuBar() const { return mMenuBar; }

    // Quit when the last window closes.
    bool AutoQuit() const { return quitOnLastWindowClosed(); }
    void setAutoQuit(bool on) { setQuitOnLastWindowClosed(on); }

    // The build's version; tests may set others.
    qint64 MajorVersion() const { return mMajor; }
    qint64 MinorVersion() const { return mMinor; }
    qint64 BugVersion() const { return mBug; }
    qint64 StageCode() const { return mStage; }
    qint64 NonReleaseVersion() const { return mNonRelease; }
    void setVersion(qint64 major, qint64 minor, qint64 bug, qint64 stage, qint64 nonRelease);

    // The program's executable.
    QString ExecutableFile() const;

    // The application's Open event.
    void Event_Open();

    // Called once after the event loop has returned, while the application object still stands:
    // the windows go (the update window first, which releases its checker and so saves the
    // preferences), then the pending installation is handed over to the installer script (so a
    // failure can still be shown); releasing it at destruction is only the fallback.
    void Event_LoopEnded();

    bool notify(QObject *receiver, QEvent *event) override;

    // The report of an exception that nothing handled; the program goes on.
    static void ReportUnhandledException(const std::exception *e);

private:
    std::shared_ptr<Ovra::UpdateInitiater> mUpdateInitiater;
    MainMenuBar *mMenuBar = nullptr;
    qint64 mMajor, mMinor, mBug, mStage, mNonRelease;
};
