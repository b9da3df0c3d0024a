#include "HTMLViewer.h"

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
