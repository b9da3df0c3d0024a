#pragma once
// An HTML viewer without an engine, for widget tests: records the pages and addresses it is asked
// to load (each load first asks CancelLoad, as the engine does) and lets a test play the engine's
// part: a navigation, a request for a new window, a failed load.
#include "HTMLViewer.h"

#include <QStringList>

class FakeHTMLViewer final : public HTMLViewer
{
public:
    using HTMLViewer::HTMLViewer;

    struct Page
    {
        QString source;
        QString baseFile;
        bool refused;
    };

    void LoadPage(const QString &source, const QString &baseFile) override
    {
        // The engine's own load of a page given as text arrives as a data: address.
        pages.append({source, baseFile, CancelLoad(QStringLiteral("data:text/html;charset=UTF-8,"))});
    }
    void LoadURL(const QString &url) override { Navigate(url); }

    // A navigation the page starts (a link, a redirect, a script): true when it was let in.
    bool Navigate(const QString &url)
    {
        const bool refused = CancelLoad(url);
        navigations.append(url);
        if (!refused)
            shownURL = url;
        return !refused;
    }
    // A link with a target of its own: the viewer the handler returns loads the address.
    HTMLViewer *OpenInNewWindow(const QString &url)
    {
        HTMLViewer *target = NewWindow();
        if (target)
            target->LoadURL(url);
        return target;
    }

    QList<Page> pages;
    QStringList navigations;
    QString shownURL;
};
