#pragma once
// A pending installation: the unpacked new bundle and its executable's name. When it is handed over
// (at quit, or by the destructor when its last reference goes without that), it writes the
// installer script, starts it as a process of its own and lets it proceed about a second later.
#include <QString>

namespace Ovra {

class UpdateInitiater
{
public:
    UpdateInitiater() = default;
    virtual ~UpdateInitiater();
    UpdateInitiater(const UpdateInitiater &) = delete;
    UpdateInitiater &operator=(const UpdateInitiater &) = delete;

    // The new bundle to install; empty means there is nothing to install.
    QString ReplacementAppFolder() const { return mReplacementAppFolder; }
    void setReplacementAppFolder(const QString &folder) { mReplacementAppFolder = folder; }
    // The executable's file name inside the new bundle's Contents/Linux.
    QString ReplacementExecutableName() const { return mReplacementExecutableName; }
    void setReplacementExecutableName(const QString &name) { mReplacementExecutableName = name; }

    // Whether the new bundle is still there and holds its executable, so that the hand-over can
    // run; otherwise reason says what is wrong.
    bool IsReady(QString &reason) const;

    // Disarms the installation; the executable's name stays.
    virtual void Cancel();

    // The hand-over. Runs once; the destructor then does nothing. Failures are shown to the user
    // ("Could not complete update - " and why) and leave the running program in place.
    void RunScript();

private:
    void CheckNewBundle() const;
    void RunScriptLinux(const QString &tempFolder, const QString &pidFile);
    QString SaveScript(const QString &scriptText, const QString &targetFolder);

    QString mReplacementAppFolder;
    QString mReplacementExecutableName;
    bool mHandedOver = false;
};

} // namespace Ovra
