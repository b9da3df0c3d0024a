#include "App.h"
#include "CSVFileTypes.h"
#include "DialogService.h"
#include "Main.h"
#include "QtDialogService.h"
#include "UpdateWindowLink.h"

#include <QTimer>

int main(int argc, char *argv[])
{
    // Qt 6 scales for high-resolution displays by itself.
    CSVFileTypes::Register();
    UpdateWindowLink::PrepareApplication();
    App app(argc, argv);
    QtDialogService dialogs;
    DialogService::setInstance(&dialogs);
    UpdateWindowLink updateWindow;
    Ovra::UpdateWindowService::setInstance(&updateWindow);

    // Late start-up, once the event loop runs: the application opens, then the main window.
    QTimer::singleShot(0, &app, [&app] {
        app.Event_Open();
        Main::instance();
    });
    const int status = app.exec();

    // The event loop has ended; the application object is still whole here.
    app.Event_LoopEnded();
    Ovra::UpdateWindowService::setInstance(nullptr);
    DialogService::setInstance(nullptr);
    return status;
}
