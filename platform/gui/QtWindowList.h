#pragma once
// The open top-level widgets in front-to-back order, learned from the application's events:
// showing, activating or raising a window moves it to the front, hiding or deleting it drops it.
// Windows open before the list was made come behind, in Qt's own order.
#include "WindowList.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QtWindowList final : public QObject, public WindowList
{
public:
    QtWindowList();
    ~QtWindowList() override;

    int WindowCount() const override;
    QWidget *Window(int index) const override;
    void Show(QWidget *window) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void toFront(QWidget *window);
    QList<QWidget *> current() const;

    QList<QPointer<QWidget>> mOrder;
};
