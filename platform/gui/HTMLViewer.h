#pragma once
// An HTML view as the program needs it, without naming the engine behind it (so widget code and
// its tests need not load a web engine): a page is shown from source text with a base file, every
// load asks the CancelLoad handler first, a page that asks for a new window in answer to the user's
// click on a link (or Enter on it) gets the viewer the NewWindow handler returns, once for each
// click, for the window's first address only, and a failed load is reported by Error. A script's
// window of its own accord is refused.
#include <QString>
#include <QWidget>

#include <functional>

class QAction;

class HTMLViewer : public QWidget
{
    Q_OBJECT

public:
    // How the view draws: the full engine, or the platform's own view. Both are the same engine here.
    enum class Renderer { WebKit, Native };

    // Returns true to refuse the load of url.
    using CancelLoadHandler = std::function<bool(HTMLViewer *viewer, const QString &url)>;
    // Returns the viewer that loads the page asked for in a new window; nullptr refuses it.
    using NewWindowHandler = std::function<HTMLViewer *(HTMLViewer *viewer)>;
    // Makes a viewer as a child of parent; the window's tests put a fake in place of the engine.
    using Factory = std::function<HTMLViewer *(QWidget *parent, Renderer renderer)>;

    explicit HTMLViewer(QWidget *parent = nullptr);
    ~HTMLViewer() override;

    // Shows source as a page whose base address is that of the file baseFile. Its own load
    // reaches CancelLoad before any other.
    virtual void LoadPage(const QString &source, const QString &baseFile) = 0;
    // Loads an address, through CancelLoad like every other load.
    virtual void LoadURL(const QString &url) = 0;

    void setCancelLoadHandler(CancelLoadHandler handler) { mCancelLoad = std::move(handler); }
    void setNewWindowHandler(NewWindowHandler handler) { mNewWindow = std::move(handler); }

    // What the engine asks before a load and when a page wants a new window. Without a handler
    // every load goes through and no new window is made.
    bool CancelLoad(const QString &url);
    HTMLViewer *NewWindow();

    // The viewer's own editing commands under the names of the Edit menu's items (EditCut,
    // EditCopy, EditPaste, EditClear, EditSelectAll), acting on its page; nullptr for another name.
    QAction *EditAction(const QString &name) const;

signals:
    void Error(HTMLViewer *viewer, int errorNumber, const QString &errorMessage);

private:
    CancelLoadHandler mCancelLoad;
    NewWindowHandler mNewWindow;
};
