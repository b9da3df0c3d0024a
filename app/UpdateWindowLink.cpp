#include "UpdateWindowLink.h"

#include "DialogService.h"
#include "OvraCheck.h"
#include "UpdateWindowModule.h"

#include <QApplication>
#include <QDir>
#include <QPluginLoader>
#include <QWidget>

UpdateWindowLink::UpdateWindowLink(const QString &moduleFile) : mModuleFile(moduleFile) {}

UpdateWindowLink::UpdateWindowLink(UpdateWindowModule *module) : mModule(module) {}

// The loader is let go without unloading: the module's code must stay mapped for as long as
// anything it made (the window, the web engine's objects) can still run.
UpdateWindowLink::~UpdateWindowLink() = default;

QString UpdateWindowLink::ModuleFile()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../PlugIns/TolvaroUpdateWindow.so"));
}

void UpdateWindowLink::PrepareApplication()
{
    if (!Ovra::UpdateURLSetting().trimmed().isEmpty())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QString UpdateWindowLink::kModuleFailedMessage()
{
    return QStringLiteral("An update is available, but the update window could not be opened.");
}

bool UpdateWindowLink::UpdateWindowIsOpen() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        if (window->isVisible() && window->inherits("OvraUpdateWindow"))
            return true;
    }
    return false;
}

UpdateWindowModule *UpdateWindowLink::Module()
{
    if (mModule)
        return mModule;
    if (!mLoader)
        mLoader = new QPluginLoader(mModuleFile, qApp);
    // Every symbol is bound on loading, so a module that does not fit the program fails here, with
    // a message, and not later in the middle of a call.
    mLoader->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    QObject *root = mLoader->instance();
    mModule = qobject_cast<UpdateWindowModule *>(root);
    if (mModule)
        return mModule;

    const QString reason = root ? QStringLiteral("it is not the update window module.") : mLoader->errorString();
    const QString detail = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(mModuleFile), reason);
    qWarning("Update window module %s", qPrintable(detail));
    DialogService::instance().ShowMessage(kModuleFailedMessage(),
                                          detail + QStringLiteral("\n\nInstalling the program again should mend this."));
    return nullptr;
}

void UpdateWindowLink::ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates)
{
    if (UpdateWindowModule *module = Module())
        module->ChooseUpdate(checker, updates);
}

void UpdateWindowLink::CloseUpdateWindow()
{
    // A module never loaded made no window.
    if (!mModule)
        return;
    QWidget *window = mModule->ExistingUpdateWindow();
    if (!window)
        return;
    // A window closed just before the quit (by its own buttons) is only waiting to be deleted;
    // its close handler has run and must not run twice.
    if (window->isVisible())
        window->close();
    delete window;
}
