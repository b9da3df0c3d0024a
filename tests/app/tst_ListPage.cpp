// The list page: what Update shows of the reader, and the column sizing, with widths from an
// injected measurer so that the numbers are exact.
#include "AppTestSupport.h"

#include "Common.h"
#include "ListBox.h"
#include "TextMeasurer.h"
#include "ccTheList.h"
#include "tqCSVIn.h"
#include "tqExtendsListbox.h"

#include <QHeaderView>
#include <QPushButton>
#include <QStackedWidget>

#include <map>

namespace {

// Widths by text: listed texts get their listed width (bold and plain apart), other texts 1 unit
// per byte. Records what it measured.
class TableMeasurer final : public TextMeasurer
{
public:
    // The key holds the bold flag beside the text, so one heading can have two widths and a test
    // can tell which of them the sizing used.
    std::map<std::pair<std::string, bool>, double> widths;
    // Lets a test show that a text was never measured at all, which the resulting percentages
    // alone might not reveal.
    QStringList measured;

    void setBold(bool on) override { bold = on; }
    bool Bold() const override { return bold; }
    double StringWidth(std::string_view utf8) override
    {
        // The view is copied into a string of its own because the map key needs one and the
        // caller's bytes may not last beyond the call.
        const std::string text(utf8);
        measured << QString::fromStdString(text);
        const auto it = widths.find({text, bold});
        return it != widths.end() ? it->second : static_cast<double>(text.size());
    }

private:
    bool bold = false;
};

// Feeds fixed rows to a ListBox without a file or reader. The cells are views into the rows held
// here, so the source must stay alive and its rows unchanged while they are in use.
class VectorSource final : public ListSource
{
public:
    explicit VectorSource(std::vector<std::vector<std::string>> r) : rows(std::move(r)) {}
    qint64 RowCount() const override { return static_cast<qint64>(rows.size()); }
    void RowUtf8(qint64 row, std::vector<std::string_view> &cells, std::string &) const override
    {
        // Hands over exactly the cells the row has, which may be more than the list has columns.
        // The row must lie between 0 and RowCount() - 1; the scratch string is not needed, as the
        // text already exists as UTF-8.
        cells.assign(rows[static_cast<size_t>(row)].begin(), rows[static_cast<size_t>(row)].end());
    }
    std::vector<std::vector<std::string>> rows;
};

using Rows = std::vector<std::vector<std::string>>;
using Widths = std::vector<std::tuple<std::string, bool, double>>;

} // namespace

// The data tables need these types registered for addColumn and QFETCH. The macro specialises a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Widths)

class tst_ListPage : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Sends the bytes through the same entry as a real file, Common::DoFile, and returns the main
    // window's own list box. Calling it twice in one test loads the second file into the same
    // window, which is how leftovers from an earlier file are checked. The pointer is valid until
    // cleanup destroys the window.
    ListBox *show(const QByteArray &bytes, bool header, const QString &delimiter = QString())
    {
        Common::DoFile(writeFile(dir, QStringLiteral("f.csv"), bytes), delimiter, header);
        return Main::instance()->TheList()->lbCSV();
    }

    // Reads one row as the list shows it, with as many entries as there are columns. Short lines
    // therefore give empty strings at the end, and surplus fields do not appear.
    static QStringList row(const ListBox *list, qint64 r)
    {
        QStringList cells;
        for (int c = 0; c < list->ColumnCount(); ++c)
            cells << list->Cell(r, c);
        return cells;
    }

private slots:
    // Runs after each test and after each data row. The window and the reader are static state, so
    // a later test would otherwise start with the rows and column settings of the one before.
    void cleanup()
    {
        Main::destroyInstance();
        Common::CSV.reset();
    }

    void firstDataLineDecidesTheColumns()
    {
        // The first line has three fields, so the 4 and 5 of the second line get no column and the
        // short third line is filled up with empty cells.
        ListBox *list = show("a,b,c\n1,2,3,4,5\nonly\n", false);
        QCOMPARE(list->ColumnCount(), 3);
        QCOMPARE(list->ListCount(), qint64(3));
        QCOMPARE(row(list, 1), (QStringList{"1", "2", "3"}));
        QCOMPARE(row(list, 2), (QStringList{"only", "", ""}));
        QVERIFY(!list->HasHeading());
        QVERIFY(list->Headings().isEmpty());
    }

    void headerGivesHeadingsByPosition()
    {
        // The data line decides the count even when a header is present: four names over three
        // fields give three columns, and h4 is not shown. The header line is not counted as a row.
        ListBox *list = show("h1,h2,h3,h4\n1,2,3\n", true);
        QCOMPARE(list->ColumnCount(), 3);
        QVERIFY(list->HasHeading());
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("h1"));
        QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("h3"));
        QCOMPARE(list->ListCount(), qint64(1));
    }

    void headerFieldWithATabStaysOneHeading()
    {
        // The headings must travel as separate strings; a tab-joined heading text would break this
        // field into two.
        ListBox *list = show("\"a\tb\",c\n1,2\n", true);
        QCOMPARE(list->ColumnCount(), 2);
        QCOMPARE(list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("a\tb"));
        QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("c"));
    }

    void quotedFieldsShowTheirText()
    {
        ListBox *list = show("name,note\n\"Smith, J.\",\"said \"\"hi\"\"\nand left\"\n", true);
        // Doubled quotes become one, and the line end inside the field is shown as the sign U+21B5
        // so that the row stays on one line.
        QCOMPARE(row(list, 0), (QStringList{"Smith, J.", QString("said \"hi\"") + QChar(0x21B5) + "and left"}));
        // The whole text, line end included, is in the tip.
        QCOMPARE(list->model()->data(list->model()->index(0, 1), Qt::ToolTipRole).toString(),
                 QStringLiteral("said \"hi\"\nand left"));
    }

    // Without a data line the header, if there is one, sets the column count; otherwise the list
    // falls back to one column. Lines of blanks or tabs count as no lines, so they supply neither
    // a heading nor a row.
    void readerWithoutDataLinesNeverFails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("header");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QStringList>("headings");
        QTest::newRow("empty file") << QByteArray() << true << 1 << QStringList();
        QTest::newRow("blank lines only") << QByteArray("  \n\t\n\n") << true << 1 << QStringList();
        QTest::newRow("header only") << QByteArray("x,y,z\n") << true << 3 << QStringList{"x", "y", "z"};
        QTest::newRow("empty, no header flag") << QByteArray() << false << 1 << QStringList();
    }
    void readerWithoutDataLinesNeverFails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, header);
        QFETCH(int, columns);
        QFETCH(QStringList, headings);
        ListBox *list = show(bytes, header);
        QCOMPARE(Main::instance()->ppMain()->currentIndex(), Main::kListPage);
        QCOMPARE(list->ListCount(), qint64(0));
        QCOMPARE(list->ColumnCount(), columns);
        QCOMPARE(list->Headings(), headings);
        QVERIFY(list->ColumnWidths().endsWith(QLatin1Char('*')));
    }

    void anEarlierFileNeitherHeadsNorHidesTheNext()
    {
        // The second column is empty in the heading as well as in the data, which is what makes
        // the sizing hide it. The next file has text there, so the column must come back.
        ListBox *list = show("wide heading one,,c\nx,,z\n", true);
        QVERIFY(list->isColumnHidden(1)); // empty in this file
        Main::instance()->TheList()->btnBack()->click();
        QCOMPARE(list->ListCount(), qint64(1)); // going back keeps the rows
        list = show("p,q,r,s\n1,2,3,4\n", false);
        QVERIFY(!list->HasHeading());
        QVERIFY(list->Headings().isEmpty());
        QCOMPARE(list->ColumnCount(), 4);
        QCOMPARE(row(list, 0), (QStringList{"p", "q", "r", "s"}));
        for (int c = 0; c < 4; ++c)
            QVERIFY2(!list->isColumnHidden(c), qPrintable(list->ColumnWidths()));
        // Four columns give three percentages, and the last column is written as *.
        QCOMPARE(list->ColumnWidths().count(QLatin1Char('%')), 3);
    }

    void listKeepsItsReaderWhenTheNextFileFails()
    {
        ListBox *list = show("a,b\n1,2\n", false);
        // This must exist before the load, so that the message about the missing file is recorded
        // for the test.
        RecordingDialogs dialogs;
        Common::DoFile(dir.filePath(QStringLiteral("missing.csv")), QString(), false);
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(row(list, 1), (QStringList{"1", "2"}));
    }

    // Each column counts with its widest text, cut to a whole number, and gets its share of the
    // sum as a percentage; the last column is written as *. Empty columns become 0. The row with
    // an empty expected text marks the surplus case, which the test checks separately.
    void columnWidthText_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<Widths>("widths");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("text");
        const Rows abc{{"a", "b", "c"}};
        QTest::newRow("50/30/20") << abc << QStringList()
                                  << Widths{{"a", false, 50}, {"b", false, 30}, {"c", false, 20}} << QString()
                                  << "50%,30%,*";
        // 10.9 is cut to 10, so the share is 10 of 20. Rounding to 11 would give 11 of 21, about
        // 52.4%.
        QTest::newRow("fraction dropped, not rounded") << Rows{{"a", "b"}} << QStringList()
                                                       << Widths{{"a", false, 10.9}, {"b", false, 10}} << QString()
                                                       << "50%,*";
        QTest::newRow("shortest exact percentage") << abc << QStringList() << Widths{} << QString()
                                                   << "33.33333333333333%,33.33333333333333%,*";
        // The earlier width text must have no influence: with no listed widths the one-byte texts
        // measure 1 each, so every column gets a third.
        QTest::newRow("old blank-padded 0 hides nothing") << abc << QStringList() << Widths{} << "50%, 0 ,*"
                                                          << "33.33333333333333%,33.33333333333333%,*";
        QTest::newRow("old last 0 shows again") << Rows{{"ab", "ab"}} << QStringList() << Widths{} << "50%,0" << "50%,*";
        // The widest texts are 3, 0 and 1 units, so the first column gets 3 of 4.
        QTest::newRow("empty column hidden") << Rows{{"aaa", "", "b"}, {"a", "", ""}} << QStringList() << Widths{}
                                             << QString() << "75%,0,*";
        // The sum is 0 here, so the percentage must not be worked out by dividing.
        QTest::newRow("all empty, no division") << Rows{{"", "", ""}} << QStringList() << Widths{} << QString()
                                                << "0,0,*";
        QTest::newRow("last column empty is still *") << Rows{{"ab", ""}} << QStringList() << Widths{} << QString()
                                                      << "100%,*";
        QTest::newRow("one column") << Rows{{"whatever"}} << QStringList() << Widths{} << QString() << "*";
        // Bold H measures 3 against 1 for the cell below it, and the second column measures 1, so
        // the share is 3 of 4. Measuring H plain would bring in the 100.
        QTest::newRow("heading wider, measured bold")
            << Rows{{"a", "b"}} << QStringList{"H", "I"} << Widths{{"H", true, 3}, {"H", false, 100}, {"I", true, 1}}
            << QString() << "75%,*";
        // The list has two columns, so the third heading and cell must neither be measured nor
        // enter the sum. The other texts measure 1 each, giving 50%.
        QTest::newRow("surplus headings and cells skipped")
            << Rows{{"a", "b", "ccccccccc"}} << QStringList{"x", "y", "zzzzzzzz"} << Widths{} << QString() << "";
    }
    void columnWidthText()
    {
        QFETCH(Rows, rows);
        QFETCH(QStringList, headings);
        QFETCH(Widths, widths);
        QFETCH(QString, before);
        QFETCH(QString, text);
        ListBox list;
        list.resize(300, 200);
        const bool surplus = text.isEmpty();
        list.setColumnCount(surplus ? 2 : static_cast<int>(rows[0].size()));
        list.setHasHeading(!headings.isEmpty());
        list.setHeadings(headings);
        list.setSource(std::make_shared<VectorSource>(rows));
        // The old width text is set before the sizing, so the final comparison shows that it was
        // replaced.
        list.setColumnWidths(before);
        TableMeasurer m;
        for (const auto &[t, bold, w] : widths)
            m.widths[{t, bold}] = w;
        tqExtendsListbox::ResizeAlways(list, &m);
        if (surplus) {
            QCOMPARE(list.ColumnWidths(), QStringLiteral("50%,*"));
            QVERIFY(!m.measured.contains(QStringLiteral("zzzzzzzz")));
            QVERIFY(!m.measured.contains(QStringLiteral("ccccccccc")));
            return;
        }
        QCOMPARE(list.ColumnWidths(), text);
    }

    void percentagesBecomePixelWidths()
    {
        ListBox *list = show("aaaa,bb,cc\n", false);
        // The widths come from the real font here, so the test checks relations and not exact
        // numbers. The * column has to take up what rounding leaves over, or the sum would miss
        // the viewport width.
        const int width = list->viewport()->width();
        QCOMPARE(list->ColumnWidths().count(QLatin1Char('%')), 2);
        int sum = 0;
        for (int c = 0; c < 3; ++c)
            sum += list->columnWidth(c);
        QCOMPARE(sum, width);
        QVERIFY(list->columnWidth(0) > list->columnWidth(1));
    }

    // The columns are sized while the page panel turns its page, with its updates paused: the
    // heading row must be drawn all the same.
    void headingsAreDrawnOnThePageThatTheDropShows()
    {
        ListBox *list = show("Name,City\nWilhelm,Mannheim\n", true);
        QVERIFY(QTest::qWaitForWindowExposed(Main::instance()));
        QHeaderView *heading = list->horizontalHeader();
        QVERIFY(heading->isVisible());
        const QImage look = heading->grab().toImage();
        // The corner pixel serves as the background colour. Any pixel unlike it adds 1, and more
        // than 50 of them are needed to count as a drawn heading.
        const QRgb first = look.pixel(0, 0);
        int differing = 0;
        for (int y = 0; y < look.height(); ++y)
            for (int x = 0; x < look.width(); ++x)
                differing += look.pixel(x, y) != first;
        QVERIFY2(differing > 50, "the heading row shows no text");
        // Pausing updates on a parent widget also pauses its children, so the header must have
        // been released again along with the page panel.
        QVERIFY(heading->updatesEnabled());
    }

    // Tab leaves the list for the buttons, in the page's order, and comes round again.
    void tabMovesFromTheListToTheButtons()
    {
        ListBox *list = show("a,b\n1,2\n3,4\n", false);
        Main *w = Main::instance();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        list->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(list));
        // Starting from the list, Tab must visit Back, Excel and then the list again. Each key
        // goes to whichever widget has the focus at that moment, so one wrong step shows at once.
        const QList<QWidget *> chain = {w->TheList()->btnBack(), w->TheList()->btnExcel(), list};
        for (QWidget *next : chain) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QTest::keyClick(list, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->TheList()->btnExcel()));
    }
};

TOLVARO_APP_TEST_MAIN(tst_ListPage)
#include "tst_ListPage.moc"
