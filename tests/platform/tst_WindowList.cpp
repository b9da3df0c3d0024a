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
        // While a list of its own is installed, what is asked of the window list goes to it; nullptr
        // gives Qt's windows back.
        struct Recording final : WindowList
        {
            QWidget *front = nullptr;
            QList<QWidget *> shown;
            int WindowCount() const override { return 1; }
            QWidget *Window(int index) const override { return index == 0 ? front : nullptr; }
            void Show(QWidget *window) override { shown << window; }
        } recording;
        QWidget neverShown;
        recording.front = &neverShown;
        QWidget shown;
        shown.show();
        QCOMPARE(WindowList::instance().Window(0), &shown);

        WindowList::setInstance(&recording);
        QCOMPARE(WindowList::instance().Window(0), &neverShown);
        QWidget other;
        WindowList::instance().Show(&other);
        QCOMPARE(recording.shown, QList<QWidget *>{&other});
        QVERIFY2(!other.isVisible(), "Qt's list took the call");

        WindowList::setInstance(nullptr);
        QCOMPARE(WindowList::instance().WindowCount(), 1);
        QCOMPARE(WindowList::instance().Window(0), &shown);
        WindowList::instance().Show(&other);
        QVERIFY(other.isVisible());
        QCOMPARE(WindowList::instance().Window(0), &other);
    }
};

QTEST_MAIN(tst_WindowList)
#include "tst_WindowList.moc"
