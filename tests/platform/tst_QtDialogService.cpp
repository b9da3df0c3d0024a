// The real dialogs: the title message boxes carry and how they show texts from files; where the
// save dialog opens and the name it returns.
#include "QtDialogService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class tst_QtDialogService : public QObject
{
    Q_OBJECT

    struct Seen
    {
        QString title;
        int titleRoom = 0; // the box's width beyond its title's
        QStringList richLabels;
        QStringList texts;
        int reasonLines = 0; // lines the informative text takes
    };

    // Looks at the box once it is up, then closes it.
    static void lookThenClose(Seen &seen)
    {
        QTimer::singleShot(0, [&seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen.title = box->windowTitle();
            seen.titleRoom = box->width() - box->fontMetrics().horizontalAdvance(seen.title);
            for (QLabel *label : box->findChildren<QLabel *>()) {
                if (label->text().isEmpty())
                    continue;
                seen.texts << label->text();
                if (label->text() == box->informativeText()) {
                    // The lines the label draws at the width it was given.
                    const QRect drawn = label->fontMetrics().boundingRect(
                        QRect(0, 0, label->contentsRect().width(), 10000), Qt::TextWordWrap, label->text());
                    seen.reasonLines = drawn.height() / label->fontMetrics().lineSpacing();
                }
                if (label->textFormat() != Qt::PlainText)
                    seen.richLabels << label->text();
            }
            box->reject();
        });
    }

    // A home of the test's own: the save dialog's first folder is the user's documents folder.
    QTemporaryDir home;
    QByteArray realHome, realConfig;

    // Answers the next save dialog with a name as the user types it (absolute: a place chosen in
    // the dialog) and notes the folder it opened in.
    static void answerWith(QStringList &started, const QString &name)
    {
        QTimer::singleShot(0, [&started, name] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            started << dialog->directory().absolutePath();
            dialog->selectFile(name);
            QMetaObject::invokeMethod(dialog, "accept"); // protected, but a slot
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        realHome = qgetenv("HOME");
        realConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
    }
    void cleanupTestCase()
    {
        qputenv("HOME", realHome);
        if (realConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", realConfig);
    }
    void cleanup()
    {
        QDir(home.filePath(QStringLiteral("Documents"))).removeRecursively();
        QDir(home.filePath(QStringLiteral("Papers"))).removeRecursively();
        QDir(home.filePath(QStringLiteral(".config"))).removeRecursively();
    }


    void messagesCarryTheTitleAndShowPlainText()
    {
        const QString name = QStringLiteral("<h1>BIG</h1><a href='x'>press</a>.csv");
        QtDialogService dialogs(QStringLiteral("Tolvaro"));
        Seen seen;
        lookThenClose(seen);
        dialogs.ShowMessage(QStringLiteral("The file \"%1\" cannot be read.").arg(name), QStringLiteral("<b>%1</b> is missing").arg(name));
        QCOMPARE(seen.title, QStringLiteral("Tolvaro"));
        QCOMPARE(seen.texts.size(), 2);

        // A short message still leaves its title room beside a window manager's buttons.
        Seen narrow;
        lookThenClose(narrow);
        dialogs.ShowMessage(QStringLiteral("File not correct."), QString());
        QVERIFY2(narrow.titleRoom >= 120, qPrintable(QString::number(narrow.titleRoom)));
        QCOMPARE(seen.richLabels, QStringList());

        // An explanation that fits within Qt's own wrapping width stands on one line: a path in it
        // is not broken after its first "/" because the message above it is short.
        const QString reason = QStringLiteral("Could not write the workbook \"/tmp/ue/ro/out.xlsx\": Permission denied");
        Seen path;
        lookThenClose(path);
        dialogs.ShowMessage(QStringLiteral("The workbook could not be written."), reason);
        QVERIFY(path.texts.contains(reason));
        QVERIFY2(path.reasonLines == 1, qPrintable(QString::number(path.reasonLines)));

        Seen asked;
        lookThenClose(asked);
        QCOMPARE(dialogs.Ask(QStringLiteral("Again?"), name, QStringLiteral("Try Again"), QStringLiteral("Later")),
                 DialogService::Answer::Cancel);
        QCOMPARE(asked.title, QStringLiteral("Tolvaro"));
        QVERIFY(asked.texts.contains(name));
        QCOMPARE(asked.richLabels, QStringList());
    }

    void saveDialogOpensInTheDocumentsFolderFirst_data()
    {
        QTest::addColumn<QString>("made");        // the folder that exists in the home
        QTest::addColumn<QByteArray>("userDirs"); // the desktop's list of the user's folders
        QTest::addColumn<QString>("opened");
        QTest::newRow("Documents") << "Documents" << QByteArray() << "Documents";
        QTest::newRow("documents named by the desktop")
            << "Papers" << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n") << "Papers";
        QTest::newRow("no documents folder: home") << "" << QByteArray() << "";
        QTest::newRow("named documents folder missing: home")
            << "Documents" << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n") << "";
    }
    void saveDialogOpensInTheDocumentsFolderFirst()
    {
        QFETCH(QString, made);
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, opened);
        if (!made.isEmpty())
            QVERIFY(QDir(home.path()).mkpath(made));
        if (!userDirs.isEmpty()) {
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config")));
            QFile list(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
            QVERIFY(list.open(QIODevice::WriteOnly));
            QCOMPARE(list.write(userDirs), qint64(userDirs.size()));
        }
        const QString folder = QDir::cleanPath(home.filePath(opened));
        QtDialogService dialogs;
        QStringList started;
        answerWith(started, QStringLiteral("Untitled.xlsx"));
        QCOMPARE(dialogs.GetSaveFile("Save Workbook", "Untitled.xlsx", ".xlsx"), QDir(folder).filePath("Untitled.xlsx"));
        QCOMPARE(started, QStringList{folder});
    }

    // After a save the dialog starts where that file went; once that folder is gone, in the
    // documents folder again.
    void saveDialogOpensWhereTheLastFileWent()
    {
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents")));
        const QString documents = home.filePath(QStringLiteral("Documents"));
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        QtDialogService dialogs;
        QStringList started;
        const QString first = elsewhere.filePath("first.xlsx");
        answerWith(started, first);
        QCOMPARE(dialogs.GetSaveFile("Save Workbook", "Untitled.xlsx", ".xlsx"), first);
        answerWith(started, QStringLiteral("second.xlsx"));
        QCOMPARE(dialogs.GetSaveFile("Save Workbook", "Untitled.xlsx", ".xlsx"), elsewhere.filePath("second.xlsx"));
        QVERIFY(elsewhere.remove());
        answerWith(started, QStringLiteral("third.xlsx"));
        QCOMPARE(dialogs.GetSaveFile("Save Workbook", "Untitled.xlsx", ".xlsx"), QDir(documents).filePath("third.xlsx"));
        QCOMPARE(started, QStringList({documents, QDir(elsewhere.path()).absolutePath(), documents}));
    }

    void typedNameWithoutExtensionGetsTheFilters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("no extension") << "report" << "report.xlsx";
        QTest::newRow("the filter's extension") << "report.xlsx" << "report.xlsx";
        QTest::newRow("another extension is kept") << "report.xls" << "report.xls";
        QTest::newRow("no extension, folder typed too") << "sub/report" << "sub/report.xlsx";
    }
    void typedNameWithoutExtensionGetsTheFilters()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents/sub")));
        const QDir documents(home.filePath(QStringLiteral("Documents")));
        QtDialogService dialogs;
        QStringList started;
        answerWith(started, typed);
        QCOMPARE(dialogs.GetSaveFile("Save Workbook", "Untitled.xlsx", ".xlsx"), documents.filePath(saved));
    }
};

QTEST_MAIN(tst_QtDialogService)
#include "tst_QtDialogService.moc"
