// The open-window list that Qt lacks: front-to-back order learned from showing, activation and
// Show, with hidden and deleted windows dropped.
#include "QtWindowList.h"
#include "WindowList.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>

class tst_WindowList : public QObject
{
    Q_OBJECT

    QList<QWidget *> order(const WindowList &list)
    {
        QList<QWidget *> windows;
        for (int i = 0; i < list.WindowCount(); ++i)
            windows << list.Window(i);
        return windows;
    }

private slots:
    void frontToBack()
    {
        QtWindowList list;
        auto a = std::make_unique<QWidget>();
        auto b = std::make_unique<QWidget>();
        auto c = std::make_unique<QWidget>();
        a->show();
        b->show();
        c->show();
        // The last shown is in front.
        QCOMPARE(order(list), (QList<QWidget *>{c.get(), b.get(), a.get()}));
        // Activating a window brings it to the front.
        a->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(a.get()));
        QCOMPARE(order(list), (QList<QWidget *>{a.get(), c.get(), b.get()}));
        // Show puts the window in front of all others, visible.
        b->hide();
        QCOMPARE(order(list), (QList<QWidget *>{a.get(), c.get()}));
        list.Show(b.get());
        QVERIFY(b->isVisible());
        QCOMPARE(order(list), (QList<QWidget *>{b.get(), a.get(), c.get()}));
        // A deleted window leaves the list; out of range gives no window.
        a.reset();
        QCOMPARE(order(list), (QList<QWidget *>{b.get(), c.get()}));
        QCOMPARE(list.Window(2), nullptr);
        QCOMPARE(list.Window(-1), nullptr);
    }

    void windowsOpenBeforeTheListComeBehind()
    {
        auto early = std::make_unique<QWidget>();
        early->show();
        QtWindowList list;
        auto late = std::make_unique<QWidget>();
        late->show();
        QCOMPARE(order(list), (QList<QWidget *>{late.get(), early.get()}));
        // Child widgets and hidden windows are no windows of the list.
        auto *child = new QWidget(late.get());
        child->show();
        auto hidden = std::make_unique<QWidget>();
        // Nor are pop-ups and tool tips, shown before the list or after it.
        auto tip = std::make_unique<QWidget>(nullptr, Qt::ToolTip);
        tip->show();
        auto popup = std::make_unique<QWidget>(nullptr, Qt::Popup);
        popup->show();
        QCOMPARE(order(list), (QList<QWidget *>{late.get(), early.get()}));
        QCOMPARE(list.WindowCount(), 2);
    }

    void installedListReplacesQt()
    {
        struct Empty final : WindowList
        {
            int WindowCount() const override { return 0; }
            QWidget *Window(int) const override { return nullptr; }
            void Show(QWidget *) override {}
        } empty;
        QWidget shown;
        shown.show();
        QVERIFY(WindowList::instance().WindowCount() >= 1);
        WindowList::setInstance(&empty);
        QCOMPARE(&WindowList::instance(), static_cast<WindowList *>(&empty));
        WindowList::setInstance(nullptr);
        QVERIFY(WindowList::instance().WindowCount() >= 1);
    }
};

QTEST_MAIN(tst_WindowList)
#include "tst_WindowList.moc"
