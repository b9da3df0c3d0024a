// The tests' copy of the program can hold back each window's first paint by
// TOLVARO_TEST_FIRST_PAINT_DELAY_MS, as a loaded machine or a cold cache may: a window is then
// mapped for that long with whatever lay beneath it on the screen, which a screen test must not
// take for the window's own drawing. Only the tests' bundles link this; the program has no such
// switch.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QExposeEvent>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

class FirstPaintDelay : public QObject
{
public:
    explicit FirstPaintDelay(int milliseconds) : QObject(qApp), mDelay(milliseconds) {}

    bool eventFilter(QObject *object, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Expose && type != QEvent::UpdateRequest)
            return false;
        QWindow *window = windowOf(object);
        if (!window)
            return false;
        auto held = mShownAt.find(window);
        if (held == mShownAt.end()) {
            if (type != QEvent::Expose)
                return false;
            // Its first expose: from now on, nothing of it is painted until the delay is over.
            QElapsedTimer clock;
            clock.start();
            held = mShownAt.insert(window, clock);
            QPointer<QWindow> later(window);
            // Then the expose it was denied, as the window system would have sent it, and the
            // update requests its widgets wait for (they ask for no other while one is due).
            QTimer::singleShot(mDelay + 10, this, [later] {
                if (!later || !later->isExposed())
                    return;
                QExposeEvent expose(QRect(QPoint(), later->size()));
                QCoreApplication::sendEvent(later, &expose);
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    if (widget->windowHandle() != later)
                        continue;
                    widget->update();
                    QEvent request(QEvent::UpdateRequest);
                    QCoreApplication::sendEvent(widget, &request);
                }
            });
        }
        return held->elapsed() < mDelay;
    }

private:
    static QWindow *windowOf(QObject *object)
    {
        if (auto *window = qobject_cast<QWindow *>(object))
            return window;
        if (auto *widget = qobject_cast<QWidget *>(object))
            return widget->window()->windowHandle();
        return nullptr;
    }

    const int mDelay;
    QHash<QWindow *, QElapsedTimer> mShownAt;
};

void InstallFirstPaintDelay()
{
    const int milliseconds = qEnvironmentVariableIntValue("TOLVARO_TEST_FIRST_PAINT_DELAY_MS");
    if (milliseconds > 0 && qobject_cast<QApplication *>(QCoreApplication::instance()))
        qApp->installEventFilter(new FirstPaintDelay(milliseconds));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFirstPaintDelay)
