// The start-up benchmark's yardstick: an empty Qt window the size of the main window, linked
// against Qt Widgets only. "--share-contexts" sets the attribute that the web engine needs, as the
// program does when it can check for updates; "--text" puts a line of text in it, so that the
// window also pays for the fonts, as any window with text does.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    bool text = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--share-contexts") == 0)
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        text = text || std::strcmp(argv[i], "--text") == 0;
    }
    QApplication app(argc, argv);
    QWidget window;
    if (text)
        new QLabel(QStringLiteral("Drop a CSV file here"), &window);
    window.setWindowTitle(QStringLiteral("Tolvaro"));
    window.resize(600, 400);
    window.show();
    return app.exec();
}
