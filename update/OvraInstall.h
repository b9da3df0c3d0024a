#pragma once
// Handing a prepared release over to the installer script at quit: the slot that holds the pending
// installation, the module operations on it, and the pieces that make the script.
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace Ovra {

class UpdateInitiater;

// Where the pending installation is kept. The application object installs a holder that reaches
// its own property at start-up; until then (and in GUI-free tests) the engine keeps it itself.
class UpdateInitiaterHolder
{
public:
    virtual ~UpdateInitiaterHolder();
    virtual std::shared_ptr<Ovra::UpdateInitiater> UpdateInitiater() const = 0;
    virtual void setUpdateInitiater(std::shared_ptr<Ovra::UpdateInitiater> initiater) = 0;

    // The holder in use. setInstance does not take ownership; nullptr restores the engine's own.
    static UpdateInitiaterHolder &instance();
    static void setInstance(UpdateInitiaterHolder *holder);
};

// Parks initiater as the pending installation; the value held before is released, not cancelled.
void StartUpdate(std::shared_ptr<UpdateInitiater> initiater);
// Cancels and drops the pending installation, if there is one.
void CancelUpdate();
// The quit path: after the event loop has ended, while the application object still exists, takes
// the pending installation out of its holder and hands over to the installer script.
void RunPendingUpdate();

// The running application as the hand-over sees it.
struct RunningApplication
{
    QString Bundle;         // the bundle folder that the update replaces
    QString ExecutableName; // the executable's file name inside Contents/Linux
    QString Version;        // the running version as text
};
RunningApplication CurrentApplication();
// Tests stand in a fake running application; std::nullopt restores the real one.
void setRunningApplicationForTesting(std::optional<RunningApplication> application);

// rawText as one single-quoted shell word that a POSIX shell reads back unchanged.
QString ShellQuote(const QString &rawText);
// ShellQuote of path without its trailing "/" characters.
QString ShellPathQuote(const QString &path);

// The installer script's template, with LF line ends.
QString InstallerScriptTemplate();
// Fills every "@@NAME@@" of templateText whose NAME is a key of values, in one pass over the
// template, so that a value's own text is never filled again.
QString FillPlaceholders(const QString &templateText, const QHash<QString, QString> &values);

// What the installer script is filled with; paths and names as they are, quoted on filling.
struct InstallerScriptValues
{
    QString AppName;
    QString AppParent;
    QString AppVersion;
    QString AppExecutable;
    QString NewAppName;
    QString NewAppParent;
    QString NewAppExecutable;
    QString TempFolder;
    QString PidFile;
};
QString InstallerScript(const InstallerScriptValues &values);

// The hand-over's message texts.
QString kErrorCouldNotCompleteUpdate();
QString kErrorWritingScriptFile();

} // namespace Ovra
