/*
 * Holds the update waiting to be installed and builds the shell script that installs one.
 * StartUpdate puts an initiater in the current holder; later either RunPendingUpdate takes it out
 * and runs its script, or CancelUpdate cancels and drops it. InstallerScript quotes its values for
 * the shell and sets them into a template read from the resources. The current holder and the test
 * application are plain globals without locking.
 */
#include "OvraInstall.h"

#include "OvraException.h"
#include "OvraFiles.h"
#include "OvraVersion.h"
#include "UpdateInitiater.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

// Resources of a static library must be pulled in by name, or the linker leaves them out.
static void InitInstallerResources()
{
    // The macro declares a function, so it has to be used outside any namespace; hence this
    // wrapper at global scope.
    Q_INIT_RESOURCE(OvraInstall);
}

namespace Ovra {

namespace {

class OwnHolder final : public UpdateInitiaterHolder
{
public:
    std::shared_ptr<Ovra::UpdateInitiater> UpdateInitiater() const override { return mInitiater; }
    void setUpdateInitiater(std::shared_ptr<Ovra::UpdateInitiater> initiater) override
    {
        // Swap first: the old value's destructor may hand over, and must find the new one in place.
        std::swap(mInitiater, initiater);
    }

private:
    std::shared_ptr<Ovra::UpdateInitiater> mInitiater;
};

OwnHolder ownHolder;
// Never null, and not owned: a holder set from outside must outlive its use here.
UpdateInitiaterHolder *currentHolder = &ownHolder;
std::optional<RunningApplication> testApplication;

} // namespace

UpdateInitiaterHolder::~UpdateInitiaterHolder() = default;

UpdateInitiaterHolder &UpdateInitiaterHolder::instance()
{
    return *currentHolder;
}

// Null brings back the built-in holder. An initiater waiting in the previous holder is not carried
// over.
void UpdateInitiaterHolder::setInstance(UpdateInitiaterHolder *holder)
{
    currentHolder = holder ? holder : &ownHolder;
}

// Runs nothing yet, and does not itself call Cancel on an initiater that was already waiting.
void StartUpdate(std::shared_ptr<UpdateInitiater> initiater)
{
    UpdateInitiaterHolder::instance().setUpdateInitiater(std::move(initiater));
}

void CancelUpdate()
{
    UpdateInitiaterHolder &holder = UpdateInitiaterHolder::instance();
    const std::shared_ptr<UpdateInitiater> pending = holder.UpdateInitiater();
    if (!pending)
        return;
    // Cancelled before the references are let go, so a destructor that runs as a result finds the
    // update already cancelled.
    pending->Cancel();
    holder.setUpdateInitiater(nullptr);
}

void RunPendingUpdate()
{
    UpdateInitiaterHolder &holder = UpdateInitiaterHolder::instance();
    const std::shared_ptr<UpdateInitiater> pending = holder.UpdateInitiater();
    if (!pending)
        return;
    // Taken out before the script runs, so that a further call, even one made during RunScript,
    // does not find it again. The local pointer keeps it alive meanwhile.
    holder.setUpdateInitiater(nullptr);
    pending->RunScript();
}

RunningApplication CurrentApplication()
{
    // A test value is returned as it is, without the bundle check below.
    if (testApplication)
        return *testApplication;
    RunningApplication application;
    application.Bundle = TrueExecutableFile();
    if (application.Bundle.isEmpty())
        throw OvraException(QStringLiteral("The application does not lie in an application bundle."),
                            QStringLiteral("Ovra.CurrentApplication"));
    application.ExecutableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    application.Version = AppVersionString();
    return application;
}

void setRunningApplicationForTesting(std::optional<RunningApplication> application)
{
    testApplication = std::move(application);
}

QString ShellQuote(const QString &rawText)
{
    QString quoted = rawText;
    // Nothing can be escaped inside single quotes, so each quote closes the text, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString ShellPathQuote(const QString &path)
{
    QString trimmed = path;
    // "/Applications/" loses its last slash, and "/" alone ends as an empty quoted text.
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return ShellQuote(trimmed);
}

QString InstallerScriptTemplate()
{
    InitInstallerResources();
    QFile file(QStringLiteral(":/ovra/ovra_updater.sh"));
    if (!file.open(QIODevice::ReadOnly))
        throw IOException(QStringLiteral("The installer script template is missing."));
    QString text = QString::fromUtf8(file.readAll());
    // Pairs go first; otherwise "\r\n" would turn into two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Goes over the template once and never scans inserted values, so a value that itself contains
// "@@APP_NAME@@" stays as written.
QString FillPlaceholders(const QString &templateText, const QHash<QString, QString> &values)
{
    static const QString marker = QStringLiteral("@@");
    QString filled;
    filled.reserve(templateText.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype open = templateText.indexOf(marker, from);
        const qsizetype close = open < 0 ? -1 : templateText.indexOf(marker, open + marker.size());
        if (close < 0)
            break;
        const QString name = templateText.mid(open + marker.size(), close - open - marker.size());
        const auto value = values.constFind(name);
        if (value == values.constEnd()) {
            // Not a placeholder: keep the first "@@" and look again from the second.
            filled += QStringView(templateText).mid(from, close - from);
            // In "@@x@@APP_NAME@@" the unknown name "x" is passed over, and its closing marker
            // then opens APP_NAME.
            from = close;
            continue;
        }
        filled += QStringView(templateText).mid(from, open - from);
        filled += *value;
        from = close + marker.size();
    }
    filled += QStringView(templateText).mid(from);
    return filled;
}

// Each value brings its own single quotes, so a placeholder in the template must stand outside
// quotes.
QString InstallerScript(const InstallerScriptValues &values)
{
    const QHash<QString, QString> filling{
        {QStringLiteral("APP_NAME"), ShellQuote(values.AppName)},
        {QStringLiteral("APP_PARENT"), ShellPathQuote(values.AppParent)},
        {QStringLiteral("APP_VERSION"), ShellQuote(values.AppVersion)},
        {QStringLiteral("NEW_APP_NAME"), ShellQuote(values.NewAppName)},
        {QStringLiteral("NEW_APP_PARENT"), ShellPathQuote(values.NewAppParent)},
        {QStringLiteral("TEMP_FOLDER"), ShellPathQuote(values.TempFolder)},
        {QStringLiteral("PID_FILE_PATH"), ShellPathQuote(values.PidFile)},
        {QStringLiteral("APP_EXECUTABLE"), ShellQuote(values.AppExecutable)},
        {QStringLiteral("NEW_APP_EXECUTABLE"), ShellQuote(values.NewAppExecutable)},
    };
    return FillPlaceholders(InstallerScriptTemplate(), filling);
}

// Fixed English, like the text below; neither goes through the localization lookup.
QString kErrorCouldNotCompleteUpdate()
{
    return QStringLiteral("Could not complete update - ");
}

QString kErrorWritingScriptFile()
{
    return QStringLiteral("Error writing script file: ");
}

} // namespace Ovra
