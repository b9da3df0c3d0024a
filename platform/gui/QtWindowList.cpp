#include "QtWindowList.h"

#include <QApplication>
#include <QEvent>

namespace {

// A window of the list: visible, top-level, and no pop-up, tool tip or desktop.
bool isListed(const QWidget *w)
{
    const Qt::WindowType type = w->windowType();
    return w->isVisible() && w->isWindow() && type != Qt::Desktop && type != Qt::ToolTip && type != Qt::Popup;
}

} // namespace

QtWindowList::QtWindowList()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

QtWindowList::~QtWindowList() = default;

bool QtWindowList::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::WindowActivate) {
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->isWindow())
            toFront(widget);
    }
    return QObject::eventFilter(watched, event);
}

void QtWindowList::toFront(QWidget *window)
{
    for (qsizetype i = mOrder.size() - 1; i >= 0; --i) {
        if (!mOrder.at(i) || mOrder.at(i) == window)
            mOrder.removeAt(i);
    }
    mOrder.prepend(window);
}

QList<QWidget *> QtWindowList::current() const
{
    QList<QWidget *> windows;
    for (const QPointer<QWidget> &w : mOrder) {
        if (w && isListed(w))
            windows << w.data();
    }
    if (!qApp)
        return windows;
    // Visible windows never seen to open (made before the list) go behind the known ones.
    const QWidgetList all = QApplication::topLevelWidgets();
    for (QWidget *w : all) {
        if (isListed(w) && !windows.contains(w))
            windows << w;
    }
    return windows;
}

int QtWindowList::WindowCount() const
{
    return int(current().size());
}

QWidget *QtWindowList::Window(int index) const
{
    const QList<QWidget *> windows = current();
    return index >= 0 && index < windows.size() ? windows.at(index) : nullptr;
}

void QtWindowList::Show(QWidget *window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    // raise() sends no event the filter sees, so the order is put right here.
    toFront(window);
}
