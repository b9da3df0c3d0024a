#include "WebEngineViewer.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryFile>
#include <QTimer>
#include <QFileInfo>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

class WebEnginePage final : public QWebEnginePage
{
public:
    WebEnginePage(WebEngineViewer *viewer) : QWebEnginePage(viewer), mViewer(viewer) {}

    void triggerAction(WebAction action, bool checked = false) override
    {
        // The context menu's way to open a link in a new window: the user's choice, as a click is.
        if (action == OpenLinkInNewWindow || action == OpenLinkInNewTab || action == OpenLinkInNewBackgroundTab)
            mViewer->giveNewWindowPass();
        QWebEnginePage::triggerAction(action, checked);
    }

    // Makes this fresh page a new window that a click let through, with that click's pass. The page
    // that opened the window may keep it, or know it by name, and aim at it long after; so the
    // window asks its viewer about its first address alone, and only while the pass lasts. Refused
    // that address, or left without one when the pass ends, it is closed, and its name with it.
    void openAsNewWindow(QDeadlineTimer pass)
    {
        mWindow = Window::Waiting;
        mPass = pass;
        QTimer::singleShot(std::chrono::milliseconds(pass.remainingTime()), this, [this] {
            if (mWindow == Window::Waiting || mWindow == Window::Spent)
                close();
        });
        // A refused load ends as a failed one; the window goes after that, never while the engine
        // is still inside the page.
        connect(
            this, &QWebEnginePage::loadFinished, this,
            [this] {
                if (mWindow == Window::Spent)
                    close();
            },
            Qt::QueuedConnection);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (mWindow == Window::Spent || mWindow == Window::Closed)
            return false;
        if (mWindow == Window::Waiting) {
            mWindow = Window::Spent;
            if (mPass.hasExpired())
                return false;
        }
        // A frame of the page asks too: a link in a frame is as much a load of the viewer, and one
        // the engine cannot show itself (a custom scheme) would go to the system's handler.
        const bool refuse = mViewer->CancelLoad(url.toString(QUrl::FullyEncoded));
        if (isMainFrame)
            mViewer->mRefusedLast = refuse;
        // A new window whose viewer lets its first address in shows it as any page of the viewer.
        if (!refuse)
            mWindow = Window::Shown;
        return !refuse;
    }

    QWebEnginePage *createWindow(WebWindowType) override
    {
        const QDeadlineTimer pass = mViewer->takeNewWindowPass();
        if (pass.hasExpired())
            return nullptr;
        auto *target = qobject_cast<WebEngineViewer *>(mViewer->NewWindow());
        if (!target)
            return nullptr;
        WebEnginePage *page = target->freshPage();
        page->openAsNewWindow(pass);
        return page;
    }

private:
    void close()
    {
        mWindow = Window::Closed;
        mViewer->closePage(this);
    }

    WebEngineViewer *mViewer;
    // Shown: the viewer's own page. Waiting: a new window before its first address; Spent: after
    // it, refused; Closed: on its way out.
    enum class Window { Shown, Waiting, Spent, Closed } mWindow = Window::Shown;
    QDeadlineTimer mPass;
};

WebEngineViewer::WebEngineViewer(QWidget *parent) : HTMLViewer(parent)
{
    mView = new QWebEngineView(this);
    // The engine draws and takes input in a widget of its own inside the view, made anew as it
    // needs; each one is watched for the user's clicks and keys.
    mView->installEventFilter(this);
    for (QObject *child : mView->children())
        child->installEventFilter(this);
    mPage = makePage();
    mView->setPage(mPage);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mView);
    setFocusProxy(mView);

    // The page's own editing commands, under the Edit menu's names; the keys for them reach the
    // page directly while it has the focus.
    const auto edit = [this](const char *name, auto run) {
        auto *action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, run);
        addAction(action);
    };
    edit("EditCut", [this] { mPage->triggerAction(QWebEnginePage::Cut); });
    edit("EditCopy", [this] { mPage->triggerAction(QWebEnginePage::Copy); });
    edit("EditPaste", [this] { mPage->triggerAction(QWebEnginePage::Paste); });
    edit("EditClear", [this] { mPage->runJavaScript(QStringLiteral("document.execCommand('delete')")); });
    edit("EditSelectAll", [this] { mPage->triggerAction(QWebEnginePage::SelectAll); });
}

WebEnginePage *WebEngineViewer::makePage()
{
    auto *page = new WebEnginePage(this);
    QWebEngineSettings *settings = page->settings();
    // The page shows text from the network: no local files, no plug-ins.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // A script opens a window only in answer to the user's click or key, once for each.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // Pages without fonts of their own read in the system's sans font, as the window around them.
    const QString sans = QApplication::font().family();
    settings->setFontFamily(QWebEngineSettings::StandardFont, sans);
    settings->setFontFamily(QWebEngineSettings::SansSerifFont, sans);
    connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool ok) {
        // A refused navigation also ends in a failed load; only a load that was let in and failed
        // is an error of the page.
        if (page == mPage && !ok && !mRefusedLast)
            emit Error(this, -1, tr("The page could not be loaded."));
    });
    return page;
}

WebEnginePage *WebEngineViewer::freshPage()
{
    WebEnginePage *old = mPage;
    mPage = makePage();
    mView->setPage(mPage);
    old->deleteLater();
    return mPage;
}

void WebEngineViewer::closePage(WebEnginePage *page)
{
    // Going with its page, the engine's window is closed for the page that opened it too.
    if (page == mPage)
        freshPage();
    else
        page->deleteLater();
}

bool WebEngineViewer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == mView)
            static_cast<QChildEvent *>(event)->child()->installEventFilter(this);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A pass is for the click that gave it: the next one begins without.
        dropNewWindowPass();
        break;
    case QEvent::MouseButtonRelease: {
        // A click on a link ends with the release, and the engine follows the link then (the
        // middle button, and the left with a modifier, in a new window).
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::MiddleButton)
            giveNewWindowPass();
        break;
    }
    case QEvent::KeyPress: {
        // Enter follows the focused link; any other key gives a script nothing.
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat())
            giveNewWindowPass();
        else
            dropNewWindowPass();
        break;
    }
    default:
        break;
    }
    return false;
}

void WebEngineViewer::giveNewWindowPass()
{
    mNewWindowPass.setRemainingTime(kNewWindowPassMs);
}

void WebEngineViewer::dropNewWindowPass()
{
    mNewWindowPass = QDeadlineTimer();
}

QDeadlineTimer WebEngineViewer::takeNewWindowPass()
{
    // The engine asks for the window at once after the click or key: a pass left unused is not
    // kept for a script to find later.
    return std::exchange(mNewWindowPass, QDeadlineTimer());
}

WebEngineViewer::~WebEngineViewer()
{
    // The view goes first, then the page it showed.
    delete mView;
    delete mPage;
}

void WebEngineViewer::LoadPage(const QString &source, const QString &baseFile)
{
    // A click on the page shown before opens nothing for the next one.
    dropNewWindowPass();
    const QUrl base = QUrl::fromLocalFile(QFileInfo(baseFile).absoluteFilePath());
    const QByteArray html = source.toUtf8();
    if (html.size() <= kLargestInlinePage) {
        mPage->setContent(html, QStringLiteral("text/html;charset=UTF-8"), base);
        return;
    }
    // Too large for a data address: the page goes through a private file in the base file's folder,
    // so that relative addresses resolve the same way.
    mPageFile = std::make_unique<QTemporaryFile>(QFileInfo(baseFile).absolutePath() + QStringLiteral("/notes-XXXXXX.html"));
    if (!mPageFile->open() || mPageFile->write(html) != html.size() || !mPageFile->flush()) {
        mPageFile.reset();
        emit Error(this, -1, tr("The page could not be loaded."));
        return;
    }
    mPage->load(QUrl::fromLocalFile(mPageFile->fileName()));
}

void WebEngineViewer::LoadURL(const QString &url)
{
    dropNewWindowPass();
    mPage->load(QUrl(url));
}
