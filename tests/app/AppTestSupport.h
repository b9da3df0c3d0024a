#pragma once
// Shared by the app tests: a recording dialog service, a main() that runs the tests on an App,
// and small file helpers.
#include "App.h"
#include "CSVFileTypes.h"
#include "Main.h"
#include "RecordingDialogs.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    return TestFiles::Write(dir.filePath(name), bytes);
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
