#pragma once
// The update dialog: lists the releases the update check offers, shows the chosen one (notices,
// picture, release notes), downloads, checks and unpacks it, and hands it to the installer at
// quit, or lets the user skip, defer or stop. One shared, modeless window of fixed size.
//
// The class stays in the global namespace under this exact name: the engine finds an open update
// window by inherits("OvraUpdateWindow").
#include "HTMLViewer.h"
#include "HTTPSSocket.h"
#include "UpdateWindowService.h"
#include "ZipShell.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Ovra {
class UpdateChecker;
class UpdateInformation;
class UpdateInitiater;
} // namespace Ovra

class OvraUpdateWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Stage : qint64 {
        ChoosingUpdate = 0,
        DownloadingUpdate = 1,
        AwaitingInstall = 2,
        ErrorShown = 3,
        Cancelled = 4,
    };

    // The shared window, made (and so shown) on first use.
    static OvraUpdateWindow *instance();
    // The shared window if there is one, without making it.
    static OvraUpdateWindow *existing();

    // How the window makes its two viewers: Qt WebEngine unless replaced (tests use a fake).
    // An empty factory restores WebEngine.
    static void setViewerFactory(HTMLViewer::Factory factory);
    // How the install button quits the application (with the exit code): closes the windows, then
    // ends the event loop, unless replaced (tests). An empty handler restores that.
    static void setQuitHandler(std::function<void(int exitCode)> quit);

    ~OvraUpdateWindow() override;

    // The entry from the update check: keeps the checker, lists the releases newest first
    // (reordering updates in place) and shows the newest.
    void ChooseUpdate(std::shared_ptr<Ovra::UpdateChecker> checker, Ovra::UpdateList &updates);
    // Stops whatever runs and closes the window; leaves nothing to install.
    void Cancel();

    QComboBox *pumUpdates() const { return mPumUpdates; }
    QTimer *tmrTimeout() const { return mTmrTimeout; }

    // The application name shown in the main notice; reads as "this application" when empty.
    QString AppName();
    void setAppName(const QString &name);

    // Milliseconds that resolving the download's redirects may take altogether; past it the
    // address reached so far is downloaded. The download itself has only its no-progress timer.
    qint64 RedirectDeadlineMs = 30000;

    // The release the install button took; public as the window's record of what is installed.
    std::shared_ptr<Ovra::UpdateInformation> SelectedUpdate;

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

    void Layout();
    void CreateControls();
    void _CreateControls0();

    HTMLViewer *hvNotes_NewWindow(HTMLViewer *viewer);
    bool hvNotes_CancelLoad(HTMLViewer *viewer, const QString &url);
    void hvNotes_Error(HTMLViewer *viewer, int errorNumber, const QString &errorMessage);
    void btnOK_Action();
    void btnCancel_Action();
    void btnSkipVersion_Action();
    void hsSocket_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes, const QByteArray &newData);
    void hsSocket_DownloadComplete(const QString &url, qint64 httpStatus, const Ovra::InternetHeaders &headers,
                                   const QString &file);
    void hsSocket_Error(qint64 code);
    void shZipper_DecompressCompleted(const QString &zipFile, const QString &resultFolder);
    void shZipper_Error();
    bool hvNewWindow_CancelLoad(HTMLViewer *viewer, const QString &url);
    void pumUpdates_Change();
    void tmrTimeout_Action();
    void Event_Close();
    void Event_Open();
    void Event_Paint(QPainter &g);

private:
    friend struct OvraUpdateWindowProbe; // the window's tests look at its fields through it

    OvraUpdateWindow();

    void StartDownload();
    void QuitAndInstall();
    // The release record attached to a row of pumUpdates.
    std::shared_ptr<Ovra::UpdateInformation> RowTag(int row) const;
    void DisplayVersionInfo(const std::shared_ptr<Ovra::UpdateInformation> &update);
    void ShowError(const QString &message);
    // Keeps the progress figures and shows them on pbProgress.
    void SetProgress(qint64 maximum, qint64 value);

    QImage BackgroundImage() const { return mBackgroundImage; }
    void setBackgroundImage(const QImage &picture);

    HTMLViewer *hvNotes() const { return mHvNotes; }
    QPushButton *btnOK() const { return mBtnOK; }
    QPushButton *btnCancel() const { return mBtnCancel; }
    QPushButton *btnSkipVersion() const { return mBtnSkipVersion; }
    QLabel *lblMain() const { return mLblMain; }
    QLabel *lblSecondary() const { return mLblSecondary; }
    QLabel *Label1() const { return mLabel1; }
    QLabel *lblInstallMessage() const { return mLblInstallMessage; }
    QProgressBar *pbProgress() const { return mPbProgress; }
    Ovra::HTTPSSocket *hsSocket() const { return mHsSocket; }
    Ovra::ZipShell *shZipper() const { return mShZipper; }
    HTMLViewer *hvNewWindow() const { return mHvNewWindow; }
    QLabel *lblVersions() const { return mLblVersions; }

    // The window's fields.
    std::shared_ptr<Ovra::UpdateChecker> Checker;
    Stage CurrentStage = Stage::ChoosingUpdate;
    QStringList DeleteOnCancel; // deleted when the window closes after Cancel
    QStringList DeleteOnClose;  // deleted whenever the window closes
    QString DownloadFile;
    std::shared_ptr<Ovra::UpdateInitiater> Initiater;
    bool Loading = false;
    QString mAppName;
    QImage mBackgroundImage;
    // The progress as the download reports it (scaled totals; -1 and 0 once it has completed).
    // The bar shows them within its int range.
    qint64 mProgressMaximum = 0;
    qint64 mProgressValue = 0;

    // The controls, in creation order.
    HTMLViewer *mHvNotes = nullptr;
    QPushButton *mBtnOK = nullptr;
    QPushButton *mBtnCancel = nullptr;
    QPushButton *mBtnSkipVersion = nullptr;
    QLabel *mLblMain = nullptr;
    QLabel *mLblSecondary = nullptr;
    QLabel *mLabel1 = nullptr;
    QLabel *mLblInstallMessage = nullptr;
    QProgressBar *mPbProgress = nullptr;
    Ovra::HTTPSSocket *mHsSocket = nullptr;
    Ovra::ZipShell *mShZipper = nullptr;
    HTMLViewer *mHvNewWindow = nullptr;
    QLabel *mLblVersions = nullptr;
    QComboBox *mPumUpdates = nullptr;
    QTimer *mTmrTimeout = nullptr;
};

// A release record as the tag of a pop-up row.
Q_DECLARE_METATYPE(std::shared_ptr<Ovra::UpdateInformation>)
