#include "OvraUpdateWindow.h"

#include "BinaryInformation.h"
#include "ColorWord.h"
#include "DialogService.h"
#include "DownloadProgress.h"
#include "EdgeLocks.h"
#include "OvraFiles.h"
#include "OvraInstall.h"
#include "OvraLocale.h"
#include "OvraVersion.h"
#include "ReleaseArchive.h"
#include "SystemBrowser.h"
#include "TextEquality.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "UpdateInitiater.h"
#include "WebEngineViewer.h"
#include "WindowList.h"
#include "WindowQuestion.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QAbstractItemView>
#include <QEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <numeric>

namespace {

// The folder beside the downloaded archive that it is unpacked into; the installer knows it by name.
const QString kUnpackFolderName = QStringLiteral("decompressed");
// What the archive is saved as when its own name is missing or would be the unpacking folder's.
const QString kFallbackDownloadName = QStringLiteral("update.zip");

// Turns shortcuts off while a pop-up is shown, so that its own keys reach it.
class KeysOffWhileShown final : public QObject
{
public:
    KeysOffWhileShown(QWidget *popup, const QList<QShortcut *> &shortcuts) : QObject(popup), mPopup(popup)
    {
        for (QShortcut *shortcut : shortcuts)
            mShortcuts << shortcut;
        popup->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            setEnabled(false);
        // The list closes while it handles the key that closed it, and that same key is then
        // offered to the shortcuts: turn them on again only once it has been handled.
        if (event->type() == QEvent::Hide)
            QTimer::singleShot(0, this, [this] { setEnabled(!mPopup->isVisible()); });
        return false;
    }

private:
    void setEnabled(bool enabled)
    {
        for (const QPointer<QShortcut> &shortcut : std::as_const(mShortcuts)) {
            if (shortcut)
                shortcut->setEnabled(enabled);
        }
    }

    QWidget *mPopup;
    QList<QPointer<QShortcut>> mShortcuts;
};

QPointer<OvraUpdateWindow> shared;

HTMLViewer::Factory &viewerFactory()
{
    static HTMLViewer::Factory factory;
    return factory;
}

std::function<void(int)> &quitHandler()
{
    static std::function<void(int)> handler;
    if (!handler)
        handler = [](int code) {
            // The windows close first, so that their close handlers run, then the loop ends.
            QApplication::closeAllWindows();
            QCoreApplication::exit(code);
        };
    return handler;
}

HTMLViewer *makeViewer(QWidget *parent, HTMLViewer::Renderer renderer)
{
    if (const HTMLViewer::Factory &factory = viewerFactory())
        return factory(parent, renderer);
    return new WebEngineViewer(parent);
}

// A named font the machine lacks falls back to the system's sans font.
QFont namedFont(const QString &family, int pixelSize, bool bold)
{
    QFont f = QApplication::font();
    f.setFamilies({family});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFont systemFont()
{
    return QApplication::font();
}

// The platform's small system font: the system family, a little smaller than the standard size.
QFont smallSystemFont(bool bold)
{
    QFont f = QApplication::font();
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}

// A one-line caption in a wide system font may not fit the width laid out for it: it is made
// smaller rather than cut off.
void shrinkToFit(QLabel *label)
{
    QFont f = label->font();
    while (f.pixelSize() > 9 && QFontMetrics(f).horizontalAdvance(label->text()) > label->width()) {
        f.setPixelSize(f.pixelSize() - 1);
        label->setFont(f);
    }
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry, const QFont &font,
                  std::uint32_t colour, bool multiline)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Label texts come from the update list: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(geometry);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ColorWord::ToColor(colour));
    label->setPalette(p);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(multiline);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(false);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setFont(systemFont());
    button->setAutoDefault(false);
    return button;
}

} // namespace

OvraUpdateWindow *OvraUpdateWindow::instance()
{
    if (shared)
        return shared;
    auto *window = new OvraUpdateWindow;
    shared = window;
    // The window is visible from creation.
    window->show();
    window->Event_Open();
    return window;
}

OvraUpdateWindow *OvraUpdateWindow::existing()
{
    return shared;
}

void OvraUpdateWindow::setViewerFactory(HTMLViewer::Factory factory)
{
    viewerFactory() = std::move(factory);
}

void OvraUpdateWindow::setQuitHandler(std::function<void(int)> quit)
{
    quitHandler() = std::move(quit);
}

OvraUpdateWindow::OvraUpdateWindow() : QWidget(nullptr)
{
    setObjectName(QStringLiteral("OvraUpdateWindow"));
    // Closing the window ends it, as the framework's windows do; the checker it holds is let go then.
    setAttribute(Qt::WA_DeleteOnClose);
    // Start following the window order before this window shows.
    WindowList::instance();
    Layout();
    CreateControls();
}

OvraUpdateWindow::~OvraUpdateWindow() = default;

void OvraUpdateWindow::Layout()
{
    setWindowTitle(OvraLocale::kWindowTitle());
    // No close, minimise or maximise button: the window closes through its own buttons or at quit.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::NonModal);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    // Not resizeable.
    setFixedSize(660, 419);
    // Placed as the main window is: centred on the screen.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(330, 419 / 2));
    }
}

void OvraUpdateWindow::CreateControls()
{
    _CreateControls0();
}

void OvraUpdateWindow::_CreateControls0()
{
    mHvNotes = makeViewer(this, HTMLViewer::Renderer::WebKit);
    mHvNotes->setObjectName(QStringLiteral("hvNotes"));
    mHvNotes->setGeometry(149, 107, 491, 213);
    EdgeLocks::Lock(mHvNotes, true, true, true, true);
    mHvNotes->setNewWindowHandler([this](HTMLViewer *viewer) { return hvNotes_NewWindow(viewer); });
    mHvNotes->setCancelLoadHandler([this](HTMLViewer *viewer, const QString &url) { return hvNotes_CancelLoad(viewer, url); });
    connect(mHvNotes, &HTMLViewer::Error, this, &OvraUpdateWindow::hvNotes_Error);

    mBtnOK = makeButton(this, "btnOK", OvraLocale::kInstallButton(), QRect(517, 369, 123, 20));
    mBtnOK->setDefault(true);
    EdgeLocks::Lock(mBtnOK, false, false, true, true);
    connect(mBtnOK, &QPushButton::clicked, this, &OvraUpdateWindow::btnOK_Action);

    mBtnCancel = makeButton(this, "btnCancel", OvraLocale::kRemindMeLaterButton(), QRect(517, 337, 123, 20));
    EdgeLocks::Lock(mBtnCancel, false, false, true, true);
    connect(mBtnCancel, &QPushButton::clicked, this, &OvraUpdateWindow::btnCancel_Action);

    mBtnSkipVersion = makeButton(this, "btnSkipVersion", OvraLocale::kSkipVersionButton(), QRect(407, 337, 98, 20));
    EdgeLocks::Lock(mBtnSkipVersion, false, false, true, true);
    connect(mBtnSkipVersion, &QPushButton::clicked, this, &OvraUpdateWindow::btnSkipVersion_Action);

    mLblMain = makeLabel(this, "lblMain", QStringLiteral("Untitled"), QRect(149, 14, 491, 20),
                         namedFont(QStringLiteral("Gill Sans"), 14, true), 0x00000000, false);
    EdgeLocks::Lock(mLblMain, true, true, true, false);

    mLblSecondary = makeLabel(this, "lblSecondary", QStringLiteral("Untitled"), QRect(149, 39, 491, 42),
                              namedFont(QStringLiteral("Gill Sans"), 12, false), 0x00800040, true);
    EdgeLocks::Lock(mLblSecondary, true, true, true, false);

    mLabel1 = makeLabel(this, "Label1", OvraLocale::kReleaseNotesLabel(), QRect(149, 85, 123, 20),
                        smallSystemFont(true), 0x000000FF, false);
    shrinkToFit(mLabel1);
    EdgeLocks::Lock(mLabel1, true, true, false, false);

    mLblInstallMessage = makeLabel(this, "lblInstallMessage", OvraLocale::kDownloadingMessage(),
                                   QRect(149, 369, 334, 20), systemFont(), 0x00000000, true);
    // Level with the progress bar and the buttons beside it.
    mLblInstallMessage->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    mLblInstallMessage->setVisible(false);
    EdgeLocks::Lock(mLblInstallMessage, true, false, true, true);

    mPbProgress = new QProgressBar(this);
    mPbProgress->setObjectName(QStringLiteral("pbProgress"));
    mPbProgress->setGeometry(20, 369, 117, 20);
    mPbProgress->setRange(0, 0);
    mPbProgress->setValue(0);
    mPbProgress->setTextVisible(false);
    mPbProgress->setVisible(false);
    EdgeLocks::Lock(mPbProgress, true, false, false, true);

    mHsSocket = new Ovra::HTTPSSocket(this);
    mHsSocket->setObjectName(QStringLiteral("hsSocket"));
    mHsSocket->ForceSecure = false;
    connect(mHsSocket, &Ovra::HTTPSSocket::ReceiveProgress, this, &OvraUpdateWindow::hsSocket_ReceiveProgress);
    connect(mHsSocket, &Ovra::HTTPSSocket::DownloadComplete, this, &OvraUpdateWindow::hsSocket_DownloadComplete);
    connect(mHsSocket, &Ovra::HTTPSSocket::Error, this, &OvraUpdateWindow::hsSocket_Error);

    mShZipper = new Ovra::ZipShell(this);
    mShZipper->setObjectName(QStringLiteral("shZipper"));
    mShZipper->setMode(Ovra::ZipShell::Asynchronous);
    connect(mShZipper, &Ovra::ZipShell::DecompressCompleted, this, &OvraUpdateWindow::shZipper_DecompressCompleted);
    connect(mShZipper, &Ovra::ZipShell::Error, this, &OvraUpdateWindow::shZipper_Error);

    mHvNewWindow = makeViewer(this, HTMLViewer::Renderer::Native);
    mHvNewWindow->setObjectName(QStringLiteral("hvNewWindow"));
    mHvNewWindow->setGeometry(-121, -31, 85, 73);
    mHvNewWindow->setVisible(false);
    EdgeLocks::Lock(mHvNewWindow, true, true, false, false);
    mHvNewWindow->setCancelLoadHandler(
        [this](HTMLViewer *viewer, const QString &url) { return hvNewWindow_CancelLoad(viewer, url); });

    mLblVersions = makeLabel(this, "lblVersions", OvraLocale::kVersionsLabel(), QRect(20, 166, 117, 20),
                             smallSystemFont(true), 0x000000FF, false);
    shrinkToFit(mLblVersions);
    EdgeLocks::Lock(mLblVersions, true, true, false, false);

    mPumUpdates = new QComboBox(this);
    mPumUpdates->setObjectName(QStringLiteral("pumUpdates"));
    mPumUpdates->setGeometry(20, 189, 117, 20);
    mPumUpdates->setFont(systemFont());
    EdgeLocks::Lock(mPumUpdates, true, true, false, false);
    connect(mPumUpdates, &QComboBox::currentIndexChanged, this, &OvraUpdateWindow::pumUpdates_Change);

    mTmrTimeout = new QTimer(this);
    mTmrTimeout->setObjectName(QStringLiteral("tmrTimeout"));
    mTmrTimeout->setInterval(5000);
    mTmrTimeout->stop();
    connect(mTmrTimeout, &QTimer::timeout, this, &OvraUpdateWindow::tmrTimeout_Action);

    // The stored tab order.
    setTabOrder(mHvNotes, mBtnOK);
    setTabOrder(mBtnOK, mBtnCancel);
    setTabOrder(mBtnCancel, mBtnSkipVersion);
    setTabOrder(mBtnSkipVersion, mPumUpdates);

    // Return presses the default button and Escape the cancel button, wherever the focus is.
    QList<QShortcut *> keys;
    auto pressOnKey = [this, &keys](const QKeySequence &key, QPushButton *button) {
        auto *shortcut = new QShortcut(key, this);
        keys << shortcut;
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isVisible() && button->isEnabled())
                button->click();
        });
    };
    pressOnKey(QKeySequence(Qt::Key_Return), mBtnOK);
    pressOnKey(QKeySequence(Qt::Key_Enter), mBtnOK);
    pressOnKey(QKeySequence(Qt::Key_Escape), mBtnCancel);
    // Not while the version list is open: the window's shortcuts would take its keys, so Escape
    // meant to close the list cancelled the update.
    new KeysOffWhileShown(mPumUpdates->view()->window(), keys);
}

QString OvraUpdateWindow::AppName()
{
    if (mAppName.isEmpty())
        mAppName = OvraLocale::kThisApplication();
    return mAppName;
}

void OvraUpdateWindow::setAppName(const QString &name)
{
    mAppName = name;
}

void OvraUpdateWindow::setBackgroundImage(const QImage &picture)
{
    mBackgroundImage = picture;
    update();
}

void OvraUpdateWindow::ChooseUpdate(std::shared_ptr<Ovra::UpdateChecker> checker, Ovra::UpdateList &updates)
{
    Checker = std::move(checker);
    CurrentStage = Stage::ChoosingUpdate;

    // Newest first: an ascending pass that keeps equal versions in their given order, then the
    // reversal, so that of two equal versions the one given later comes first.
    const size_t n = updates.size();
    std::vector<double> keys;
    keys.reserve(n);
    for (const auto &update : updates)
        keys.push_back(update->VersionAsDouble());
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    Ovra::UpdateList sorted;
    sorted.reserve(n);
    for (auto i = order.rbegin(); i != order.rend(); ++i)
        sorted.push_back(updates[*i]);
    updates = std::move(sorted);

    {
        // The pop-up would select its first row by itself as rows are added; nothing is to be
        // shown before row 0 is selected below.
        const QSignalBlocker blocker(mPumUpdates);
        for (const auto &update : updates)
            mPumUpdates->addItem(update->Version, QVariant::fromValue(update));
        mPumUpdates->setCurrentIndex(-1);
    }
    mPumUpdates->setCurrentIndex(0);

    if (n == 1) {
        mLblVersions->setVisible(false);
        mPumUpdates->setVisible(false);
    }
}

std::shared_ptr<Ovra::UpdateInformation> OvraUpdateWindow::RowTag(int row) const
{
    return mPumUpdates->itemData(row).value<std::shared_ptr<Ovra::UpdateInformation>>();
}

void OvraUpdateWindow::pumUpdates_Change()
{
    if (mPumUpdates->currentIndex() == -1) {
        if (mPumUpdates->count() != 0)
            mPumUpdates->setCurrentIndex(0);
        return;
    }
    DisplayVersionInfo(RowTag(mPumUpdates->currentIndex()));
}

namespace {

// A copy of the picture drawn at half opacity, keeping its own transparency; the picture itself
// when no copy can be made (too large to allocate).
QImage fadedCopy(const QImage &picture)
{
    QImage faded(picture.size(), QImage::Format_ARGB32_Premultiplied);
    if (faded.isNull())
        return picture;
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(0.5);
    p.drawImage(0, 0, picture);
    p.end();
    return faded;
}

// The base address of every notes page in this process: one private temporary file, made on first
// use and left in place.
QString notesBaseFile()
{
    static QString tempFile;
    if (tempFile.isEmpty())
        tempFile = Ovra::GetTemporaryFile();
    return tempFile;
}

} // namespace

void OvraUpdateWindow::DisplayVersionInfo(const std::shared_ptr<Ovra::UpdateInformation> &update)
{
    setAppName(update->AppName);

    // Each notice is built in its label, every placeholder replaced wherever it occurs, its letter
    // case compared as the program compares texts.
    const auto replaceIn = [](QLabel *label, const QString &placeholder, const QString &value) {
        label->setText(label->text().replace(placeholder, value, Qt::CaseInsensitive));
    };
    if (mPumUpdates->count() == 1) {
        mLblSecondary->setText(OvraLocale::kSecondaryNoticeOne());
        replaceIn(mLblSecondary, QStringLiteral("<<NewVersion>>"), update->Version);
    } else {
        mLblSecondary->setText(OvraLocale::kSecondaryNoticeMultiple());
    }
    mLblMain->setText(OvraLocale::kMainNotice());
    replaceIn(mLblMain, QStringLiteral("<<AppName>>"), AppName());
    replaceIn(mLblSecondary, QStringLiteral("<<ThisVersion>>"), Ovra::AppVersionString());

    bool fade = update->UseTransparency;
    // The picture may be fetched while the window waits; the application may quit meanwhile.
    const QPointer<OvraUpdateWindow> self(this);
    QImage picture = update->Image();
    if (!self)
        return;
    if (picture.isNull()) {
        picture = Checker->DefaultImage;
        fade = Checker->DefaultUseTransparency;
    }
    if (!picture.isNull() && fade)
        picture = fadedCopy(picture);
    setBackgroundImage(picture);

    QString notes = update->ReleaseNotes;
    if (notes.isEmpty())
        notes = QStringLiteral("<b>") + OvraLocale::kNoUpdateInfoMessage() + QStringLiteral("</b>");
    // The gate opens only now: while the picture was fetched the shown page could navigate.
    Loading = true;
    mHvNotes->LoadPage(notes, notesBaseFile());
}

HTMLViewer *OvraUpdateWindow::hvNotes_NewWindow(HTMLViewer *)
{
    return mHvNewWindow;
}

bool OvraUpdateWindow::hvNotes_CancelLoad(HTMLViewer *, const QString &)
{
    // Only the page DisplayVersionInfo hands over is let in; links in it stay where they are.
    const bool refuse = !Loading;
    Loading = false;
    return refuse;
}

void OvraUpdateWindow::hvNotes_Error(HTMLViewer *, int, const QString &)
{
    // A page that fails to load stays as the viewer shows it.
}

bool OvraUpdateWindow::hvNewWindow_CancelLoad(HTMLViewer *, const QString &url)
{
    // A page that asks for a new window has its address opened in the browser. The address comes
    // from the notes, so only web and mail addresses go; a file, a script or a custom scheme would
    // have the system open or run something of the page's choosing.
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    if (address.isValid() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")))
        SystemBrowser::ShowURL(address);
    return true;
}

void OvraUpdateWindow::btnOK_Action()
{
    if (CurrentStage == Stage::ChoosingUpdate)
        StartDownload();
    else if (CurrentStage == Stage::AwaitingInstall)
        QuitAndInstall();
}

void OvraUpdateWindow::StartDownload()
{
    const std::shared_ptr<Ovra::UpdateInformation> update = RowTag(mPumUpdates->currentIndex());
    if (!update)
        return;
    if (update->RequiresPayment) {
        // While the question waits the application goes on: it may quit and take the window along.
        const QPointer<OvraUpdateWindow> self(this);
        const DialogService::Answer answer =
            WindowQuestion::instance().AskWithin(this, OvraLocale::kPaymentRequiredMessage(), OvraLocale::kProceedButton());
        if (!self || CurrentStage != Stage::ChoosingUpdate || answer == DialogService::Answer::Cancel)
            return;
    }
    SelectedUpdate = update;

    mBtnOK->setEnabled(false);
    mBtnCancel->setText(OvraLocale::kStopButton());
    mBtnSkipVersion->setVisible(false);
    mPbProgress->setVisible(true);
    mLblInstallMessage->setVisible(true);
    mPumUpdates->setEnabled(false);
    CurrentStage = Stage::DownloadingUpdate;

    if (Checker->DryRun()) {
        mLblInstallMessage->setText(OvraLocale::kDryRunMessage());
        return;
    }
    mLblInstallMessage->setText(OvraLocale::kDownloadingMessage());

    const QString folder = Ovra::GetTemporaryFolder();
    DeleteOnCancel << folder;
    const std::shared_ptr<Ovra::BinaryInformation> binary = SelectedUpdate->PlatformBinary();
    // A record without an address names no file; the download then fails and says so.
    const QString name = binary->FileName();
    // An archive named like the unpacking folder would have it made over itself; letter case is
    // ignored, since the temporary folder may lie on a disk that ignores it too.
    const bool usable = !name.isEmpty() && !TextEquals(name, kUnpackFolderName);
    DownloadFile = folder + QLatin1Char('/') + (usable ? name : kFallbackDownloadName);
    DeleteOnClose << DownloadFile;

    // The redirects are resolved while the window waits; it may be stopped or closed meanwhile.
    const QPointer<OvraUpdateWindow> self(this);
    mHsSocket->SetDeadline(QDeadlineTimer(RedirectDeadlineMs));
    const QString address = mHsSocket->GetRedirectAddress(binary->URL, 5, 5);
    if (!self)
        return;
    mHsSocket->SetDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
    if (CurrentStage != Stage::DownloadingUpdate)
        return;
    mHsSocket->Get(address, DownloadFile);

    // The no-progress timer starts only now: the redirects do not count against it.
    mTmrTimeout->setSingleShot(true);
    mTmrTimeout->start();
}

void OvraUpdateWindow::QuitAndInstall()
{
    // The unpacked release may have gone since it was prepared; quitting then would install
    // nothing while the user believes it done.
    QString reason;
    if (!Initiater || !Initiater->IsReady(reason)) {
        ShowError(Ovra::kErrorCouldNotCompleteUpdate() + reason);
        return;
    }
    Ovra::StartUpdate(Initiater);

    // The other windows come to the front in their own order, the update window behind them.
    WindowList &windows = WindowList::instance();
    const int n = windows.WindowCount();
    if (n > 0 && windows.Window(n - 1) != this) {
        int i = n - 1;
        for (int pass = 0; pass < n; ++pass) {
            QWidget *window = windows.Window(i);
            if (window == this)
                --i;
            else if (window)
                windows.Show(window);
        }
    }
    quitHandler()(0);
}

void OvraUpdateWindow::SetProgress(qint64 maximum, qint64 value)
{
    mProgressMaximum = maximum;
    mProgressValue = value;
    const Ovra::DownloadProgress::Bar bar = Ovra::DownloadProgress::OnBar(maximum, value);
    mPbProgress->setRange(0, bar.Maximum);
    mPbProgress->setValue(bar.Value);
}

void OvraUpdateWindow::hsSocket_ReceiveProgress(qint64 bytesReceived, qint64 totalBytes, const QByteArray &)
{
    if (CurrentStage == Stage::Cancelled)
        return;
    Ovra::DownloadProgress::Scale(bytesReceived, totalBytes);
    SetProgress(totalBytes, bytesReceived);
    // The no-progress period starts again; a timer already switched off stays off.
    if (mTmrTimeout->isActive())
        mTmrTimeout->start();
}

void OvraUpdateWindow::hsSocket_DownloadComplete(const QString &, qint64 httpStatus, const Ovra::InternetHeaders &,
                                                 const QString &file)
{
    if (CurrentStage == Stage::Cancelled)
        return;
    SetProgress(-1, 0);
    mTmrTimeout->stop();
    if (httpStatus != 200) {
        ShowError(QString());
        return;
    }

    const QString digest = Ovra::HashOfFile(file);
    const std::shared_ptr<Ovra::BinaryInformation> binary = SelectedUpdate ? SelectedUpdate->PlatformBinary() : nullptr;
    const QString expected = binary ? binary->Hash : QString();
    if (!Ovra::ReleaseArchive::DigestMatches(digest, expected)) {
        qDebug().noquote() << digest + QLatin1Char(' ') + QFileInfo(file).absoluteFilePath();
        qDebug().noquote() << expected;
        ShowError(OvraLocale::kBadDownloadMessage());
        return;
    }

    mLblInstallMessage->setText(OvraLocale::kProcessingFileMessage());
    const QString destination = QFileInfo(file).absolutePath() + QLatin1Char('/') + kUnpackFolderName;
    DeleteOnCancel << destination;
    // What the archive declares is read before anything is written: entries that would land
    // outside the folder, or more bytes or entries than the disk holds less its reserves, are
    // refused here.
    using Ovra::ReleaseArchive;
    ReleaseArchive::Declared declared;
    const ReleaseArchive::Refusal refusal = ReleaseArchive::CheckBeforeUnpacking(file, destination, &declared);
    if (refusal != ReleaseArchive::Refusal::None) {
        ShowError(refusal == ReleaseArchive::Refusal::TooLarge ? OvraLocale::kNotEnoughSpaceMessage() : QString());
        return;
    }
    // The unpacker believes none of it: what it writes is held to what the archive declared.
    Ovra::ZipShell::Bounds bounds;
    bounds.MaximumFileSize = declared.LargestEntry;
    bounds.MaximumTotal = declared.Total;
    bounds.MaximumEntries = declared.Entries;
    bounds.KeepReserve = true;
    mShZipper->Decompress(file, destination, bounds);
}

void OvraUpdateWindow::hsSocket_Error(qint64 code)
{
    // A stopped download may still report; a cancel never turns into an error display.
    if (CurrentStage == Stage::Cancelled)
        return;
    if (mHsSocket->IsConnected())
        mHsSocket->Disconnect();
    mTmrTimeout->stop();
    if (code == Ovra::HTTPSSocket::kErrorNotEnoughSpace) {
        ShowError(OvraLocale::kNotEnoughSpaceMessage());
        return;
    }
    ShowError(OvraLocale::kGenericErrorMessage() + QStringLiteral("  (") + QString::number(code) + QLatin1Char(')'));
}

void OvraUpdateWindow::tmrTimeout_Action()
{
    if (CurrentStage == Stage::Cancelled)
        return;
    if (mHsSocket->IsConnected())
        mHsSocket->Disconnect();
    ShowError(OvraLocale::kTimedOutMessage());
}

void OvraUpdateWindow::ShowError(const QString &message)
{
    const QString text = message.trimmed().isEmpty() ? OvraLocale::kGenericErrorMessage() : message;
    mLblInstallMessage->setVisible(true);
    mLblInstallMessage->setText(text);
    mPbProgress->setVisible(false);
    mBtnOK->setEnabled(false);
    mBtnCancel->setText(OvraLocale::kTryLaterButton());
    mBtnSkipVersion->setVisible(false);
    CurrentStage = Stage::ErrorShown;
}

namespace {

bool HoldsNothing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

void OvraUpdateWindow::shZipper_DecompressCompleted(const QString &zipFile, const QString &resultFolder)
{
    QFile::remove(zipFile);
    if (CurrentStage == Stage::Cancelled)
        return;
    if (HoldsNothing(resultFolder) || !SelectedUpdate) {
        ShowError(QString());
        return;
    }

    // The unpacked tree comes from the network: it must stay inside its folder, carry no modes
    // that would let other users change the installed program, and hold a real application.
    using Ovra::ReleaseArchive;
    if (ReleaseArchive::CheckUnpacked(resultFolder) != ReleaseArchive::Refusal::None
        || !ReleaseArchive::RepairModes(resultFolder)) {
        ShowError(QString());
        return;
    }
    const QString chosen = ReleaseArchive::ChooseApplication(resultFolder);
    const QString executableName = SelectedUpdate->PlatformBinary()->ExecutableName;
    // The application is installed on its own, elsewhere: a link that leaves it, even one that
    // stays inside the unpacked folder, would then name something beside the installed program.
    if (chosen.isEmpty() || !ReleaseArchive::BundleProblem(chosen, executableName).isEmpty()
        || ReleaseArchive::CheckUnpacked(chosen) != ReleaseArchive::Refusal::None) {
        ShowError(QString());
        return;
    }

    Initiater = std::make_shared<Ovra::UpdateInitiater>();
    Initiater->setReplacementAppFolder(chosen);
    Initiater->setReplacementExecutableName(executableName);

    mBtnOK->setEnabled(true);
    mBtnOK->setText(OvraLocale::kQuitButton());
    mBtnCancel->setVisible(true);
    mBtnCancel->setText(OvraLocale::kCancelButton());
    mPbProgress->setVisible(false);
    mLblInstallMessage->setVisible(true);
    mLblInstallMessage->setText(OvraLocale::kReadyMessage());
    CurrentStage = Stage::AwaitingInstall;
}

void OvraUpdateWindow::shZipper_Error()
{
    if (CurrentStage == Stage::Cancelled)
        return;
    // What was written stays until the window closes, as after any failed unpacking; the bounds
    // kept it within the disk's reserve.
    switch (mShZipper->LastOverrun()) {
    case Ovra::ZipShell::Overrun::MoreThanDeclared:
        ShowError(OvraLocale::kBadDownloadMessage());
        break;
    case Ovra::ZipShell::Overrun::NotEnoughSpace:
        ShowError(OvraLocale::kNotEnoughSpaceMessage());
        break;
    case Ovra::ZipShell::Overrun::None:
        ShowError(QString());
        break;
    }
}

void OvraUpdateWindow::Cancel()
{
    CurrentStage = Stage::Cancelled;
    SelectedUpdate.reset();
    if (Initiater) {
        Initiater->Cancel();
        Initiater.reset();
    }
    Ovra::CancelUpdate();
    // Both stop without raising their events.
    if (mHsSocket->IsConnected())
        mHsSocket->Disconnect();
    if (mShZipper->IsRunning())
        mShZipper->Close();
    mTmrTimeout->stop();

    // Declining a required update quits, unless the checker says otherwise or only tested.
    if (Checker && Checker->QuitOnCancelIfRequired && !Checker->DryRun()
        && Checker->Result() == Ovra::UpdateChecker::RequiredUpdateAvailable) {
        quitHandler()(0);
        return;
    }
    close();
}

void OvraUpdateWindow::btnCancel_Action()
{
    Cancel();
}

void OvraUpdateWindow::btnSkipVersion_Action()
{
    const int row = mPumUpdates->currentIndex();
    const std::shared_ptr<Ovra::UpdateInformation> record = RowTag(row);
    if (!record)
        return;
    if (!record->MinimumRequiredVersion.isEmpty()) {
        const double running = Ovra::VersionToDouble(Ovra::AppVersionString());
        if (Ovra::VersionToDouble(record->MinimumRequiredVersion) > running) {
            QString text = OvraLocale::kCannotSkipVersionsMessage();
            text.replace(QStringLiteral("<<Version>>"), record->MinimumRequiredVersion, Qt::CaseInsensitive);
            DialogService::instance().ShowMessage(text, QString());
            return;
        }
    }
    if (Checker)
        Checker->IgnoreVersion(record->Version);

    if (mPumUpdates->count() == 1) {
        SelectedUpdate.reset();
        Ovra::CancelUpdate();
        close();
        return;
    }
    {
        // Removing the selected row would select and show a neighbour first; only the first
        // remaining row is to be shown.
        const QSignalBlocker blocker(mPumUpdates);
        mPumUpdates->removeItem(row);
        mPumUpdates->setCurrentIndex(-1);
    }
    mPumUpdates->setCurrentIndex(0);
}

void OvraUpdateWindow::Event_Close()
{
    if (CurrentStage == Stage::Cancelled) {
        for (const QString &item : std::as_const(DeleteOnCancel))
            Ovra::DeleteRecursive(item);
    }
    for (const QString &item : std::as_const(DeleteOnClose))
        Ovra::DeleteRecursive(item);
}

void OvraUpdateWindow::Event_Open()
{
    // Nothing changes between construction and ChooseUpdate.
}

void OvraUpdateWindow::closeEvent(QCloseEvent *event)
{
    // The window closes through its own buttons or when the application quits, never from the
    // window manager (a close key or a title-bar menu that some offer anyway).
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    Event_Close();
    event->accept();
}

void OvraUpdateWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Event_Paint(painter);
}

void OvraUpdateWindow::Event_Paint(QPainter &g)
{
    if (!mBackgroundImage.isNull())
        g.drawImage(QRect(0, 0, 148, 148), mBackgroundImage, mBackgroundImage.rect());
    // A one-point black line on the points just outside the notes.
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(QPen(QColor(ColorWord::ToColor(0x00000000)), 1));
    g.setBrush(Qt::NoBrush);
    const QRect notes = mHvNotes->geometry();
    g.drawRect(QRect(notes.left() - 1, notes.top() - 1, notes.width() + 1, notes.height() + 1));
}
