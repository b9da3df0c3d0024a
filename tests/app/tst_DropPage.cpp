// Drops on the drop page: which drags are taken, what a drop hands to the reader, and what the
// user is told when the item or the file is not usable.
#include "AppTestSupport.h"

#include "Common.h"
#include "ccDropFile.h"
#include "tqCSVIn.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStackedWidget>
#include <QUrl>
#include <QWindow>

namespace {

// The result carries URLs and no text. The caller keeps the pointer until the events built on it
// have been sent, since a drag event refers to the data without owning it.
std::unique_ptr<QMimeData> urlData(const QList<QUrl> &urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// sendEvent() delivers the enter event before it returns, so the answer can be read from the event
// at once. A drag event starts out ignored: true means a handler accepted it.
bool dragIsTaken(QWidget *target, const QMimeData *data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    return enter.isAccepted();
}

// A drop comes after the drag has entered and moved over the target, as from a real drag. The
// page handles it once the drop has been answered.
void drop(QWidget *target, const QMimeData *data)
{
    // The enter event does more than ask. Qt sends the move and the drop that follow to the widget
    // that accepted the enter, so they would reach nobody without it. A refused drag ends here
    // with no drop, as it does for the user.
    if (!dragIsTaken(target, data))
        return;
    QDragMoveEvent move(target->rect().center(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent event(QPointF(target->rect().center()), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    // The page puts off its work with a call queued to itself. Delivering just the queued calls of
    // this widget lets a test look at Common::CSV or the messages right after drop(), without
    // running the event loop.
    QCoreApplication::sendPostedEvents(target, QEvent::MetaCall);
}

} // namespace

class tst_DropPage : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Qt Test calls a _data function before init(), so the rows can use dir but must not count on
    // the window.
    void init()
    {
        Main::instance();
    }
    // This runs after a failed test as well. Common::CSV does not go with the window, so it is
    // reset here; otherwise a file read by one test would break the next check that nothing has
    // been read.
    void cleanup()
    {
        Main::destroyInstance();
        Common::CSV.reset();
    }

    void dragIsTakenOnlyForTheAcceptedType_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("taken");
        // The file is written while the rows are being built, so it exists with its content by the
        // time the page looks at the drag.
        const auto file = [this](const char *name, const QByteArray &bytes = "a,b\n") {
            return QUrl::fromLocalFile(writeFile(dir, QLatin1String(name), bytes));
        };
        QTest::newRow("csv") << QList<QUrl>{file("a.csv")} << true;
        QTest::newRow("extension in capitals") << QList<QUrl>{file("b.TSV")} << true;
        for (const char *ext : {"asc", "txt", "ascii", "sql"})
            QTest::newRow(ext) << QList<QUrl>{file(qPrintable(QStringLiteral("c.") + QLatin1String(ext)))} << true;
        QTest::newRow("plain text without extension") << QList<QUrl>{file("notes")} << true;
        QTest::newRow("text type by another extension") << QList<QUrl>{file("list.log")} << true;
        // The lengths are given because the content holds zero bytes, which would end a plain C
        // string. Here 4 and 60 bytes make a file of 64.
        QTest::newRow("workbook") << QList<QUrl>{file("book.xlsx", QByteArray("PK\x03\x04", 4) + QByteArray(60, '\0'))}
                                  << false;
        QTest::newRow("picture") << QList<QUrl>{file("p.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, '\0'))}
                                 << false;
        QTest::newRow("folder") << QList<QUrl>{QUrl::fromLocalFile(dir.path())} << false;
        // The second file would be taken on its own, as the first row shows for a .csv file. The
        // first item decides, in line with the drop, which reads just the first file.
        QTest::newRow("first refused, second fine") << QList<QUrl>{file("d.xlsx", "PK\x03\x04"), file("e.csv")} << false;
        QTest::newRow("no items") << QList<QUrl>{} << false;
        // The drag is taken although there is no local file behind the item. The user learns of it
        // after the drop, which itemWithoutAFileIsAnsweredWithAMessage() checks.
        QTest::newRow("item without a file") << QList<QUrl>{QUrl(QStringLiteral("https://example.org/a.csv"))} << true;
    }
    void dragIsTakenOnlyForTheAcceptedType()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, taken);
        const auto data = urlData(urls);
        QCOMPARE(dragIsTaken(Main::instance()->DropFile(), data.get()), taken);
    }

    void plainTextDragIsRefused()
    {
        QMimeData data;
        data.setText(QStringLiteral("a,b,c"));
        QVERIFY(!dragIsTaken(Main::instance()->DropFile(), &data));
    }

    void dropReadsTheFirstFileWithFieldAndCheckBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<qint64>("lines");
        // The file has two lines, "x;b,c" and "1;2,3". With the box set the first is the header
        // and one line is counted; with the box cleared both count, giving 2.
        QTest::newRow("empty field detects") << "" << true << ";" << qint64(1);
        QTest::newRow("blank field detects") << "   " << true << ";" << qint64(1);
        // Only the ends are trimmed and the comma is kept. The three blanks of the row before trim
        // down to nothing, which means detection again.
        QTest::newRow("spaced delimiter is trimmed") << " , " << true << "," << qint64(1);
        // The string ";b" occurs in the header line but not in "1;2,3". What the user typed is
        // used whole all the same, neither cut to one character nor replaced by detection.
        QTest::newRow("several characters") << ";b" << true << ";b" << qint64(1);
        QTest::newRow("box cleared: no header") << "" << false << ";" << qint64(2);
    }
    void dropReadsTheFirstFileWithFieldAndCheckBox()
    {
        QFETCH(QString, typed);
        QFETCH(bool, header);
        QFETCH(QString, delimiter);
        QFETCH(qint64, lines);
        // Semicolon and comma each occur once in both lines, so the counts alone do not settle the
        // detection; the rows expect the semicolon.
        const QString first = writeFile(dir, QStringLiteral("first.csv"), "x;b,c\n1;2,3\n");
        const QString second = writeFile(dir, QStringLiteral("second.csv"), "other\n");
        Main *w = Main::instance();
        w->DropFile()->txtDelim()->setText(typed);
        w->DropFile()->cbHeader()->setChecked(header);
        const auto data = urlData({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        RecordingDialogs dialogs;
        drop(w->DropFile(), data.get());

        // This check comes first because the ones below go through the pointer. If the read
        // failed, the recorded messages become the failure text.
        QVERIFY2(Common::CSV, qPrintable(dialogs.messages.join(" ") + dialogs.explanations.join(" ")));
        QCOMPARE(Common::CSV->InFile(), first);
        QCOMPARE(Common::CSV->Delimiter(), delimiter);
        QCOMPARE(Common::CSV->FirstLineHeader(), header);
        QCOMPARE(Common::CSV->NumberLines(), lines);
        QCOMPARE(w->ppMain()->currentIndex(), Main::kListPage);
        // The field and the box keep what the user set.
        QCOMPARE(w->DropFile()->txtDelim()->text(), typed);
        QCOMPARE(w->DropFile()->cbHeader()->isChecked(), header);
    }

    // File managers send the file's address as text too; a line edit would take that as a paste.
    void fileReleasedOverTheDelimiterFieldIsRead()
    {
        RecordingDialogs dialogs;
        Main *w = Main::instance();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QLineEdit *field = w->DropFile()->txtDelim();
        field->setText(QStringLiteral(";"));
        const QString path = writeFile(dir, QStringLiteral("over field.csv"), "a;b\n1;2\n");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        // With the path present as text, a line edit that handled the drop itself would insert it.
        // The field must still read ";" afterwards, and that same ";" must be the delimiter used.
        data.setText(path);

        // Unlike drop(), which sends its events straight to the page, this goes through the window
        // at the centre of the field, so the field is what lies under the pointer. The position
        // has to be mapped to window coordinates for that.
        QVERIFY(dropOnWindow(w, field->mapTo(w, field->rect().center()), &data));
        QCOMPARE(field->text(), QStringLiteral(";"));
        QVERIFY2(Common::CSV, qPrintable(dialogs.messages.join(" ")));
        QCOMPARE(Common::CSV->InFile(), path);
        QCOMPARE(Common::CSV->Delimiter(), QStringLiteral(";"));
        QCOMPARE(w->ppMain()->currentIndex(), Main::kListPage);
    }

    void itemWithoutAFileIsAnsweredWithAMessage()
    {
        RecordingDialogs dialogs;
        Main *w = Main::instance();
        const auto data = urlData({QUrl(QStringLiteral("https://example.org/a.csv"))});
        drop(w->DropFile(), data.get());
        QCOMPARE(dialogs.messages, QStringList{QStringLiteral("File not correct.")});
        QVERIFY(!Common::CSV);
        QCOMPARE(w->ppMain()->currentIndex(), Main::kDropPage);
    }

    // The program the file was dragged from waits for the answer: no message may come first.
    void dropIsAnsweredBeforeAnyMessage_data()
    {
        QTest::addColumn<QUrl>("item");
        QTest::addColumn<QString>("message");
        QTest::newRow("item without a file") << QUrl(QStringLiteral("https://example.org/a.csv")) << "File not correct.";
        // Nothing creates gone.csv, yet the test needs its drag to be taken: the name is enough
        // for the page, and the missing file shows up when it is read.
        QTest::newRow("file that cannot be read")
            << QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.csv"))) << "The file \"gone.csv\" cannot be read.";
    }
    void dropIsAnsweredBeforeAnyMessage()
    {
        QFETCH(QUrl, item);
        QFETCH(QString, message);
        RecordingDialogs dialogs;
        QWidget *page = Main::instance()->DropFile();
        const auto data = urlData({item});
        QVERIFY(dragIsTaken(page, data.get()));
        // The drop is sent by hand here. The helper drop() would also deliver the queued call, and
        // the message would be there before the test could see that the answer came first.
        QDropEvent event(QPointF(page->rect().center()), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page, &event);
        QVERIFY(event.isAccepted());
        // Still inside the same turn of the event loop: the drop is accepted and nothing has been
        // shown.
        QCOMPARE(dialogs.messages, QStringList());
        // QTRY_COMPARE runs the event loop until the queued work has reported, then expects
        // exactly this one message.
        QTRY_COMPARE(dialogs.messages, QStringList{message});
        QCOMPARE(Main::instance()->ppMain()->currentIndex(), Main::kDropPage);
    }

    void unreadableFileIsReportedAndNothingIsLost_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        // The reason is a part of the system's own error text, looked for without regard to case.
        QTest::newRow("missing") << dir.filePath(QStringLiteral("gone.csv")) << "No such file";
        QTest::newRow("missing, name with quotes") << dir.filePath(QStringLiteral("a \"b\".csv")) << "No such file";
        QTest::newRow("folder named like a file") << dir.filePath(QStringLiteral("folder.csv")) << "directory";
    }
    void unreadableFileIsReportedAndNothingIsLost()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        // This runs for each row. mkpath() also succeeds when the folder already exists, so the
        // repetition does no harm.
        QDir().mkpath(dir.filePath(QStringLiteral("folder.csv")));
        RecordingDialogs dialogs;
        Main *w = Main::instance();
        // A good file is read first so that there is something to lose. Reading it switches to the
        // list page, hence the return to the drop page before the failing read.
        Common::DoFile(writeFile(dir, QStringLiteral("good.csv"), "a,b\n1,2\n"), QString(), true);
        // Comparing with this copy at the end shows that the failed read left the earlier file in
        // place instead of clearing or replacing it.
        const auto before = Common::CSV;
        w->ppMain()->setCurrentIndex(Main::kDropPage);

        // A folder never gets past the drag; the reader refuses it all the same.
        Common::DoFile(path, QString(), true);
        // The count is checked before the first entries are used, since a failed QCOMPARE leaves
        // the test function.
        QCOMPARE(dialogs.messages.size(), 1);
        QVERIFY2(dialogs.messages[0].contains(QFileInfo(path).fileName()), qPrintable(dialogs.messages[0]));
        QVERIFY2(dialogs.explanations[0].contains(reason, Qt::CaseInsensitive), qPrintable(dialogs.explanations[0]));
        QCOMPARE(w->ppMain()->currentIndex(), Main::kDropPage);
        QCOMPARE(Common::CSV, before);
    }

    void newDropAfterBackReplacesTheFile()
    {
        Main *w = Main::instance();
        const auto a = urlData({QUrl::fromLocalFile(writeFile(dir, QStringLiteral("one.csv"), "a,b,c\n1,2,3\n"))});
        drop(w->DropFile(), a.get());
        const auto first = Common::CSV;
        w->ppMain()->setCurrentIndex(Main::kDropPage);
        // Changing the box between the drops shows that it is read anew for each one. The second
        // file has a single line, which counts as data because there is no header, so one line is
        // expected.
        w->DropFile()->cbHeader()->setChecked(false);
        const auto b = urlData({QUrl::fromLocalFile(writeFile(dir, QStringLiteral("two.csv"), "x\ty\n"))});
        drop(w->DropFile(), b.get());
        QVERIFY(Common::CSV != first);
        // The tab has to come from the new file; the comma found in one.csv must not carry over.
        QCOMPARE(Common::CSV->Delimiter(), QStringLiteral("\t"));
        QCOMPARE(Common::CSV->FirstLineHeader(), false);
        QCOMPARE(Common::CSV->NumberLines(), qint64(1));
    }
};

// The include below brings in the code moc generates for a Q_OBJECT class defined in a source
// file. Without it the test program does not link.
TOLVARO_APP_TEST_MAIN(tst_DropPage)
#include "tst_DropPage.moc"
