// "To Excel" on the list page: the save dialog's question, a cancelled dialog, the workbook
// written under the chosen name, and what the user is told when not everything could be written.
#include "Common.h"
#include "DialogService.h"
#include "TestFiles.h"
#include "ccTheList.h"
#include "tqCSVIn.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class FakeDialogs : public DialogService
{
public:
    QString answer;
    QStringList asked;    // title, default name, filter of the last save dialog
    QStringList messages; // message and explanation of each message shown

    void ShowMessage(const QString &message, const QString &explanation) override
    {
        messages << message << explanation;
    }
    Answer Ask(const QString &, const QString &, const QString &, const QString &) override { return Answer::Cancel; }
    QString GetSaveFile(const QString &title, const QString &defaultName, const QString &filter) override
    {
        asked = {title, defaultName, filter};
        return answer;
    }
};

class PaintCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

class TestExcelExport : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    FakeDialogs dialogs;

    void useFile(const QByteArray &bytes)
    {
        const QString path = TestFiles::Write(dir.filePath("in.csv"), bytes);
        auto reader = std::make_shared<tqCSVIn>();
        reader->setFirstLineHeader(true);
        reader->setInFile(path);
        Common::CSV = reader;
    }

    // Presses "To Excel" with the dialog answering path ("" cancels); returns the paint events the
    // shown page got while the button's handler ran.
    int pressToExcel(const QString &path)
    {
        dialogs.answer = path;
        dialogs.asked.clear();
        dialogs.messages.clear();
        ccTheList page;
        page.show();
        if (!QTest::qWaitForWindowExposed(&page))
            return -1;
        QCoreApplication::processEvents();
        PaintCounter paints;
        page.installEventFilter(&paints);
        page.btnExcel()->click();
        page.removeEventFilter(&paints);
        if (dialogs.asked.value(1) != "Untitled.xlsx")
            return -1;
        if (dialogs.asked.value(2) != ".xlsx")
            return -1;
        return paints.count;
    }

private slots:
    void initTestCase() { DialogService::setInstance(&dialogs); }
    void cleanupTestCase()
    {
        DialogService::setInstance(nullptr);
        Common::CSV.reset();
    }

    void cancelledDialogWritesNothing()
    {
        QTemporaryDir out;
        useFile("h1,h2\na,b\n");
        QCOMPARE(pressToExcel(QString()), 0);
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
    }

    void writesUnderTheChosenNameSilently()
    {
        QTemporaryDir out;
        useFile("h1,h2\na,b\n");
        const QString target = out.filePath("book");
        // The page is painted inside the handler, before the export takes the main thread.
        QVERIFY(pressToExcel(target) > 0);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(" / ")));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"book"});
        QFile book(target);
        QVERIFY(book.open(QIODevice::ReadOnly));
        QVERIFY(book.read(2) == "PK");
    }

    void tellsWhatWasCut()
    {
        QTemporaryDir out;
        useFile("h1,h2\na," + QByteArray(40000, 'x') + "\n");
        QVERIFY(pressToExcel(out.filePath("cut.xlsx")) >= 0);
        QCOMPARE(dialogs.messages.size(), 2);
        QVERIFY(dialogs.messages.at(1).contains("cut to that length; the first is cell B2"));
        QVERIFY(QFile::exists(out.filePath("cut.xlsx")));
    }

    void failureIsShownWithItsReason()
    {
        QTemporaryDir out;
        useFile("h1,h2\na,b\n");
        const QString target = out.filePath("missing/book.xlsx");
        QVERIFY(pressToExcel(target) >= 0);
        QCOMPARE(dialogs.messages.size(), 2);
        QCOMPARE(dialogs.messages.at(0), "The workbook could not be written.");
        QVERIFY(dialogs.messages.at(1).contains(target));
        QVERIFY(dialogs.messages.at(1).contains("No such file or directory"));
        QVERIFY(QDir(out.path()).isEmpty());
    }
};

QTEST_MAIN(TestExcelExport)
#include "tst_excelexport.moc"
