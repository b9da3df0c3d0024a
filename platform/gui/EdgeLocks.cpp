/*
 * Gives each parent widget one keeper, which records the geometry and far-edge gaps of its locked
 * controls and, as the parent's event filter, places them again on every resize. The keeper is the
 * parent's child and is deleted with it.
 */
#include "EdgeLocks.h"

#include <QEvent>

EdgeLocks::EdgeLocks(QWidget *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("EdgeLocks"));
    parent->installEventFilter(this);
}

void EdgeLocks::Lock(QWidget *control, bool left, bool top, bool right, bool bottom)
{
    QWidget *parent = control->parentWidget();
    if (!parent)
        return;
    auto *keeper = parent->findChild<EdgeLocks *>(QStringLiteral("EdgeLocks"), Qt::FindDirectChildrenOnly);
    if (!keeper)
        keeper = new EdgeLocks(parent);
    const QRect g = control->geometry();
    const QSize p = parent->size();
    // QRect::right() is x + width - 1, hence the extra 1: a control at x 10, 80 wide, in a parent
    // 100 wide has a right gap of 10.
    const Entry entry{control, left, top, right, bottom, g, p.width() - g.right() - 1, p.height() - g.bottom() - 1};
    // Locking a control again replaces its entry, taking its present geometry as the new design.
    for (auto &e : keeper->entries) {
        if (e.control == control) {
            e = entry;
            return;
        }
    }
    keeper->entries.push_back(entry);
}

bool EdgeLocks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == parent())
        apply(static_cast<QWidget *>(watched)->size());
    // The event is only observed; false lets the parent handle it too.
    return false;
}

void EdgeLocks::apply(const QSize &parentSize)
{
    for (const auto &e : entries) {
        // The QPointer turns null when the control is deleted.
        if (!e.control)
            continue;
        // Starts from the design geometry, not the current one, so repeated resizes add up no
        // error. With x 10, width 80 and gap 10, a parent 150 wide gives width 130 under both
        // locks, or x 60 under the right lock alone.
        int x = e.design.x(), w = e.design.width();
        if (e.left && e.right)
            w = qMax(0, parentSize.width() - e.design.x() - e.rightGap);
        else if (e.right)
            x = parentSize.width() - e.rightGap - w;
        int y = e.design.y(), h = e.design.height();
        if (e.top && e.bottom)
            h = qMax(0, parentSize.height() - e.design.y() - e.bottomGap);
        else if (e.bottom)
            y = parentSize.height() - e.bottomGap - h;
        e.control->setGeometry(x, y, w, h);
    }
}
