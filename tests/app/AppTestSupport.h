#pragma once
// Shared by the app tests: a recording dialog service, a main() that runs the tests on an App,
// and small file helpers.
#include "App.h"
#include "CSVFileTypes.h"
#include "Main.h"
#include "RecordingDialogs.h"
#include "TestFiles.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    return TestFiles::Write(dir.filePath(name), bytes);
}

// A drag and drop as the platform delivers it to the window: at a point of the window, to
// whichever control there takes drops. A drag that is refused leaves instead of dropping, as the
// program it comes from then does. Whether the drop was taken.
inline bool dropOnWindow(QWidget *window, QPoint at, const QMimeData *data)
{
    QWindow *handle = window->windowHandle();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(handle, &leave);
        return false;
    }
    QDropEvent event(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &event);
    QCoreApplication::processEvents();
    return event.isAccepted();
}

// The tests never reach the network: the update check is replaced by a recorder.
#define TOLVARO_APP_TEST_MAIN(TestClass)                                                                              \
    int main(int argc, char *argv[])                                                                                  \
    {                                                                                                                 \
        CSVFileTypes::Register();                                                                                     \
        App app(argc, argv);                                                                                          \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                      \
        Main::UpdateCheck = [](const QString &) {};                                                                   \
        TestClass tc;                                                                                                 \
        const int status = QTest::qExec(&tc, argc, argv);                                                             \
        app.Event_LoopEnded();                                                                                        \
        return status;                                                                                                \
    }
