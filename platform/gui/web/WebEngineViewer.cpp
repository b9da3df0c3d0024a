#include "WebEngineViewer.h"

#include <QAction>
#include <QApplication>
#include <QTemporaryFile>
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

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // A frame of the page asks too: a link in a frame is as much a load of the viewer, and one
        // the engine cannot show itself (a custom scheme) would go to the system's handler.
        const bool refuse = mViewer->CancelLoad(url.toString(QUrl::FullyEncoded));
        if (isMainFrame)
            mViewer->mRefusedLast = refuse;
        return !refuse;
    }

    QWebEnginePage *createWindow(WebWindowType) override
    {
        auto *target = qobject_cast<WebEngineViewer *>(mViewer->NewWindow());
        return target ? target->freshPage() : nullptr;
    }

private:
    WebEngineViewer *mViewer;
};

WebEngineViewer::WebEngineViewer(QWidget *parent) : HTMLViewer(parent)
{
    mView = new QWebEngineView(this);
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

WebEngineViewer::~WebEngineViewer()
{
    // The view goes first, then the page it showed.
    delete mView;
    delete mPage;
}

void WebEngineViewer::LoadPage(const QString &source, const QString &baseFile)
{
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
    mPage->load(QUrl(url));
}
