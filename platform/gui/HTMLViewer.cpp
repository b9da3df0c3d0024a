/*
 * Passes the engine's questions to the handlers, when set, and looks up editing commands among the
 * widget's own actions.
 */
#include "HTMLViewer.h"

#include <QAction>

HTMLViewer::HTMLViewer(QWidget *parent) : QWidget(parent) {}

HTMLViewer::~HTMLViewer() = default;

bool HTMLViewer::CancelLoad(const QString &url)
{
    return mCancelLoad ? mCancelLoad(this, url) : false;
}

HTMLViewer *HTMLViewer::NewWindow()
{
    return mNewWindow ? mNewWindow(this) : nullptr;
}

QAction *HTMLViewer::EditAction(const QString &name) const
{
    // The object name must match exactly, case included, and the first match wins.
    for (QAction *action : actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}
