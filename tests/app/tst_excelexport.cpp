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

    // Presses "To Excel" with the dialog answering path ("" cancels).
    void pressToExcel(const QString &path)
    {
        dialogs.answer = path;
        dialogs.asked.clear();
        dialogs.messages.clear();
        ccTheList page;
        page.btnExcel()->click();
        QCOMPARE(dialogs.asked.value(1), "Untitled.xlsx");
        QCOMPARE(dialogs.asked.value(2), ".xlsx");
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
        pressToExcel(QString());
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
    }

    void writesUnderTheChosenNameSilently()
    {
        QTemporaryDir out;
        useFile("h1,h2\na,b\n");
        const QString target = out.filePath("book");
        pressToExcel(target);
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
        pressToExcel(out.filePath("cut.xlsx"));
        QCOMPARE(dialogs.messages.size(), 2);
        QVERIFY(dialogs.messages.at(1).contains("cut to that length; the first is cell B2"));
        QVERIFY(QFile::exists(out.filePath("cut.xlsx")));
    }

    void failureIsShownWithItsReason()
    {
        QTemporaryDir out;
        useFile("h1,h2\na,b\n");
        const QString target = out.filePath("missing/book.xlsx");
        pressToExcel(target);
        QCOMPARE(dialogs.messages.size(), 2);
        QCOMPARE(dialogs.messages.at(0), "The workbook could not be written.");
        QVERIFY(dialogs.messages.at(1).contains(target));
        QVERIFY(dialogs.messages.at(1).contains("No such file or directory"));
        QVERIFY(QDir(out.path()).isEmpty());
    }
};

QTEST_MAIN(TestExcelExport)
#include "tst_excelexport.moc"
