#pragma once
// The HTML viewer over Qt WebEngine. Every navigation of the page or of a frame in it (its own
// load included) asks CancelLoad first; a page that wants a new window gets the page of the viewer NewWindow returns.
// The page may neither read local files nor run plug-ins: it shows text from the network.
#include "HTMLViewer.h"

#include <memory>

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

private:
    friend class WebEnginePage;

    // A new page in place of the shown one, for a page that asked for a new window: the engine
    // takes only a page that has shown nothing yet.
    WebEnginePage *freshPage();
    WebEnginePage *makePage();

    QWebEngineView *mView = nullptr;
    WebEnginePage *mPage = nullptr;
    // Whether the last navigation of the shown frame was refused (its failed load is no error).
    bool mRefusedLast = false;
    // The page of a LoadPage too large to go inline; removed with the viewer.
    std::unique_ptr<QTemporaryFile> mPageFile;
};
