// The start-up benchmark's yardstick: an empty Qt window the size of the main window, linked
// against Qt Widgets only. "--share-contexts" sets the attribute that the web engine needs, as the
// program does when it can check for updates.
#include <QApplication>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--share-contexts") == 0)
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tolvaro"));
    window.resize(600, 400);
    window.show();
    return app.exec();
}
