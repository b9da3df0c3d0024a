// The real message boxes: the title they carry and how they show texts from files.
#include "QtDialogService.h"

#include <QApplication>
#include <QDir>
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

private slots:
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

    // The save dialog starts where the last file was saved; the first one in the working folder.
    void saveDialogOpensWhereTheLastFileWent()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QtDialogService dialogs;
        QStringList started;
        const auto answerWith = [&started](const QString &file) {
            QTimer::singleShot(0, [&started, file] {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                started << dialog->directory().absolutePath();
                dialog->selectFile(file);
                QMetaObject::invokeMethod(dialog, "accept"); // protected, but a slot
            });
        };
        const QString first = folder.filePath("first.xlsx");
        answerWith(first);
        QCOMPARE(dialogs.GetSaveFile("Save Workbook", "Untitled.xlsx", ".xlsx"), first);
        answerWith(folder.filePath("second.xlsx"));
        QCOMPARE(dialogs.GetSaveFile("Save Workbook", "Untitled.xlsx", ".xlsx"), folder.filePath("second.xlsx"));
        QCOMPARE(started, QStringList({QDir::currentPath(), QDir(folder.path()).absolutePath()}));
    }
};

QTEST_MAIN(tst_QtDialogService)
#include "tst_QtDialogService.moc"
