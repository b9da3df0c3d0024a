#pragma once
// Edge locks: a control keeps its distance to the locked edges of its parent. Locking both edges
// of an axis stretches the control; locking only the far edge moves it; no lock keeps its place.
// The distances are taken when the control is locked, so the parent must have its design size
// then; they are re-applied whenever the parent is resized.
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

class EdgeLocks : public QObject
{
    Q_OBJECT
public:
    static void Lock(QWidget *control, bool left, bool top, bool right, bool bottom);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit EdgeLocks(QWidget *parent);
    void apply(const QSize &parentSize);

    struct Entry
    {
        QPointer<QWidget> control;
        bool left, top, right, bottom;
        QRect design;
        int rightGap, bottomGap;
    };
    std::vector<Entry> entries;
};
