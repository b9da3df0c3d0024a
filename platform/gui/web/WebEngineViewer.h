#pragma once
// The HTML viewer over Qt WebEngine. Every navigation of the page or of a frame in it (its own
// load included) asks CancelLoad first. A page that wants a new window gets the page of the viewer
// NewWindow returns, but only in answer to the user: the engine lets a script open a window only
// within the user's click or key, and the viewer lets through at most one new window for each
// click or Enter on it, asked for at once. That window asks about its first address alone, within
// two seconds of the click, and is closed once that address is refused or the time is up.
// The page may neither read local files nor run plug-ins: it shows text from the network.
#include "HTMLViewer.h"

#include <QDeadlineTimer>

#include <memory>
#include <utility>

class QTemporaryFile;
class QWebEngineView;
class WebEnginePage;

class WebEngineViewer final : public HTMLViewer
{
    Q_OBJECT

public:
    explicit WebEngineViewer(QWidget *parent = nullptr);
    ~WebEngineViewer() override;

    void LoadPage(const QString &source, const QString &baseFile) override;
    void LoadURL(const QString &url) override;

    QWebEngineView *view() const { return mView; }

    // A page given as text travels as a data: address, which the engine refuses beyond 2 MB. Each
    // byte other than a letter, a digit or one of "-._~" takes three characters there, so a page
    // that might not fit, even if all its bytes were such, is loaded from a file instead.
    static constexpr qsizetype kLargestInlinePage = (2 * 1024 * 1024 - 64) / 3;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class WebEnginePage;

    // The pass that the last click or Enter gave, used up: expired if a new window may not open now.
    QDeadlineTimer takeNewWindowPass();
    void giveNewWindowPass();
    void dropNewWindowPass();

    // How long a pass waits for the window it lets through, and that window for its address.
    static constexpr qint64 kNewWindowPassMs = 2000;

    // A new page in place of the shown one, for a page that asked for a new window: the engine
    // takes only a page that has shown nothing yet.
    WebEnginePage *freshPage();
    WebEnginePage *makePage();
    // Closes a page of this viewer: the shown one gives way to a fresh one.
    void closePage(WebEnginePage *page);

    QWebEngineView *mView = nullptr;
    WebEnginePage *mPage = nullptr;
    // Whether the last navigation of the shown frame was refused (its failed load is no error).
    bool mRefusedLast = false;
    // Given by a click or Enter on the page (or the context menu's opening of a link in a new
    // window), taken by the first new window asked for at once after it; gone with the next press
    // or key. Expired: no pass.
    QDeadlineTimer mNewWindowPass;
    // The page of a LoadPage too large to go inline; removed with the viewer.
    std::unique_ptr<QTemporaryFile> mPageFile;
};
