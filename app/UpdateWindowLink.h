#pragma once
// The application's side of the update check's window interface: whether an update window is
// open (any top-level window of the class OvraUpdateWindow), handing releases to the shared update
// window, and closing it at quit. The window lives in a module inside the bundle that is loaded the
// first time it is needed; a module that is missing or cannot be loaded is reported to the user and
// the offered releases are let go.
#include "UpdateWindowService.h"

#include <QString>

class QPluginLoader;
class UpdateWindowModule;

class UpdateWindowLink final : public Ovra::UpdateWindowService
{
public:
    // The module loaded from moduleFile when it is first needed.
    explicit UpdateWindowLink(const QString &moduleFile = ModuleFile());
    // A module already at hand (tests link the window into themselves); not owned.
    explicit UpdateWindowLink(UpdateWindowModule *module);
    ~UpdateWindowLink() override;

    UpdateWindowLink(const UpdateWindowLink &) = delete;
    UpdateWindowLink &operator=(const UpdateWindowLink &) = delete;

    // Where the module lies: Contents/PlugIns of the bundle the executable is in, so that an update
    // replaces it together with the program.
    static QString ModuleFile();
    // Readies the process for the module before the application object is made. The web engine,
    // loaded after the application object exists, needs shared OpenGL contexts; they cost every
    // start a GL context, so only a program that can check for updates (one with an update address)
    // asks for them.
    static void PrepareApplication();

    bool UpdateWindowIsOpen() const override;
    void ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates) override;
    void CloseUpdateWindow() override;

    // The module's message when it could not be loaded.
    static QString kModuleFailedMessage();

private:
    // The module, loading it on the first call; nullptr, reported to the user, when it fails.
    UpdateWindowModule *Module();

    QString mModuleFile;
    QPluginLoader *mLoader = nullptr;
    UpdateWindowModule *mModule = nullptr;
};
