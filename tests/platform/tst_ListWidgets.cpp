// The platform's widget pieces: column-width text, exact text measuring, edge locks.
#include "CellText.h"
#include "ColorWord.h"
#include "EdgeLocks.h"
#include "FontMeasurer.h"
#include "ListBox.h"
#include "ListBoxModel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QTest>

namespace {

// One row of fixed cells.
class OneRow final : public ListSource
{
public:
    // Takes the vector by value and moves it in, so the row owns its text and needs nothing from
    // the caller afterwards.
    explicit OneRow(std::vector<std::string> c) : cells(std::move(c)) {}
    qint64 RowCount() const override { return 1; }
    // The views handed out point straight into `cells`, so they hold only while this object lives
    // and `cells` is unchanged. The row number is ignored and the scratch string stays unused, as
    // no text has to be built.
    void RowUtf8(qint64, std::vector<std::string_view> &out, std::string &) const override
    {
        out.assign(cells.begin(), cells.end());
    }
    std::vector<std::string> cells;
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in `_data` fills the table
// for the slot of the same name, which then runs once per row.
class tst_ListWidgets : public QObject
{
    Q_OBJECT

private slots:
    void widthsFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("percentages and star") << "50%,30%,*" << 3 << QList<int>{500, 300, 200};
        // -1 marks a hidden column, as distinct from a shown one of width 0. The star gets what
        // the hidden column leaves: 1000 - 500 = 500.
        QTest::newRow("hidden column") << "50%,0,*" << 3 << QList<int>{500, -1, 500};
        QTest::newRow("blank-padded zero hides") << " 0 ,*" << 2 << QList<int>{-1, 1000};
        // Only a lone 0, blanks aside, hides a column; these two forms give a width of 0 instead.
        QTest::newRow("00 and 0% do not hide") << "00,0%,*" << 3 << QList<int>{0, 0, 1000};
        QTest::newRow("fraction floors, star takes the rest") << "33.33333333333333%,33.33333333333333%,*" << 3
                                                             << QList<int>{333, 333, 334};
        QTest::newRow("empty text shares evenly") << "" << 3 << QList<int>{333, 333, 334};
        // 40% takes 400, and the two columns without an entry split the remaining 600.
        QTest::newRow("missing entries share the rest") << "40%" << 3 << QList<int>{400, 300, 300};
        QTest::newRow("pixels") << "100,*" << 2 << QList<int>{100, 900};
        // Stated widths are not scaled down to fit: 800 + 400 already passes 1000, so the star
        // ends at 0, not at -200.
        QTest::newRow("too wide: star gets nothing") << "80%,40%,*" << 3 << QList<int>{800, 400, 0};
        QTest::newRow("exponent form") << "1e-05%,*" << 2 << QList<int>{0, 1000};
        // The star is the fourth entry and there are two columns, so it is dropped too and 700
        // stays unshared.
        QTest::newRow("surplus entries ignored") << "10%,20%,30%,*" << 2 << QList<int>{100, 200};
    }
    void paddingComesFirst()
    {
        // Three shown columns of 10 padding each leave 970 to share.
        QCOMPARE(ListBox::WidthsFor(QStringLiteral("50%,0,20%,*"), 4, 1000, 10), (QList<int>{495, -1, 204, 301}));
    }
    void widthsFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, columns);
        QFETCH(QList<int>, widths);
        QCOMPARE(ListBox::WidthsFor(text, columns, 1000), widths);
    }

    void listAppliesWidthsAndFollowsItsWidth()
    {
        ListBox list;
        list.setColumnCount(3);
        list.resize(400, 200);
        list.show();
        list.setColumnWidths(QStringLiteral("50%,0,*"));
        const int w = list.viewport()->width();
        const int pad = list.CellPadding();
        QVERIFY(pad > 0);
        // Column 1 is hidden, so two paddings come off the width before the half is taken.
        QCOMPARE(list.columnWidth(0), pad + (w - 2 * pad) / 2);
        QVERIFY(list.isColumnHidden(1));
        // The star also takes the pixel lost when an odd width is halved, so the columns fill the
        // viewport without a gap.
        QCOMPARE(list.columnWidth(0) + list.columnWidth(2), w);
        list.resize(600, 200);
        // The new width may arrive only once events are handled, so this retries, reading the
        // viewport's width afresh each time.
        QTRY_COMPARE(list.columnWidth(0), pad + (list.viewport()->width() - 2 * pad) / 2);
        list.setColumnWidths(QStringLiteral("50%,20%,*"));
        QVERIFY(!list.isColumnHidden(1));
    }

    void hugeCellIsShownCut()
    {
        // Megabytes laid out at every paint stalled the list for seconds; the cell shows a head
        // of its text (never half a character), while Cell still gives all of it.
        std::string big = "\xc3\xa9";
        // Doubling from 2 bytes stops at 4,194,304, which is 2,097,152 characters of two bytes
        // each.
        while (big.size() < 3'000'000)
            big += big;
        big += "\nend";
        ListBoxModel model;
        model.setColumns(2);
        model.setSource(std::make_shared<OneRow>(std::vector<std::string>{big, "short"}));
        const QString shown = model.data(model.index(0, 0)).toString();
        QVERIFY(shown.size() < 40000);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // Apart from the closing ellipsis only whole é may remain; a cut between the two bytes of
        // one would leave a different character at the end.
        QCOMPARE(shown.chopped(1), QString(shown.size() - 1, QChar(0xE9)));
        const QString tip = model.data(model.index(0, 0), Qt::ToolTipRole).toString();
        QVERIFY(tip.size() < 5000 && tip.endsWith(QChar(0x2026)));
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("short"));
        QCOMPARE(model.Cell(0, 0).size(), QString::fromUtf8(big.data(), qsizetype(big.size())).size());
    }

    void asciiTableIsExact()
    {
        for (int pixel : {11, 12, 13, 17}) {
            for (bool bold : {false, true}) {
                QFont font = FontMeasurer::PlainFont(QApplication::font());
                font.setPixelSize(pixel);
                FontMeasurer m(font);
                m.setBold(bold);
                font.setBold(bold);
                const QFontMetricsF metrics(font);
                // Without this check a measurer that never used its table could still pass the
                // comparisons below.
                QVERIFY2(m.UsesAsciiTable(), qPrintable(font.toString()));
                // The fixed seed makes a failure repeatable, and as it is set anew for each
                // weight, regular and bold measure the same strings.
                QRandomGenerator rng(42 + pixel);
                for (int i = 0; i < 300; ++i) {
                    std::string s;
                    const int len = rng.bounded(1, 40);
                    // The upper bound is exclusive, so the characters run from space to 0x7E, the
                    // printable ASCII range.
                    for (int k = 0; k < len; ++k)
                        s.push_back(static_cast<char>(rng.bounded(0x20, 0x7F)));
                    const double expected = metrics.horizontalAdvance(QString::fromStdString(s));
                    QCOMPARE(m.StringWidth(s), expected);
                }
            }
        }
    }

    void otherTextIsMeasuredWholeAsShown_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("accents") << QByteArray("Müller, Zoë");
        QTest::newRow("CJK") << QByteArray("東京都");
        QTest::newRow("line end shows as a sign") << QByteArray("two\nlines");
        QTest::newRow("tab") << QByteArray("a\tb");
    }
    void otherTextIsMeasuredWholeAsShown()
    {
        QFETCH(QByteArray, utf8);
        const QFont font = FontMeasurer::PlainFont(QApplication::font());
        FontMeasurer m(font);
        const std::string_view v(utf8.constData(), static_cast<size_t>(utf8.size()));
        // The expected width is that of the text as displayed, not of the raw bytes, since a line
        // end is drawn as a sign with a width of its own.
        const double expected = QFontMetricsF(font).horizontalAdvance(CellText::Display(v));
        QCOMPARE(m.StringWidth(v), expected);
        QCOMPARE(m.StringWidth(v), expected); // the remembered width is the same
        QVERIFY(!CellText::Display(v).contains(QLatin1Char('\n')));
    }

    void kernedFontIsStillExact()
    {
        // With kerning on the table may not apply; the measurer must notice and stay exact.
        QFont font = QApplication::font();
        font.setKerning(true);
        FontMeasurer m(font);
        const QFontMetricsF metrics(font);
        // Pairs such as AV and To are commonly drawn closer together than their single widths add
        // up to, and "office" may form a ligature, so summing characters could go wrong here.
        for (const char *s : {"AVAVAV", "To Ta Ty", "WAVE", "office"})
            QCOMPARE(m.StringWidth(s), metrics.horizontalAdvance(QString::fromLatin1(s)));
    }

    void edgeLocks_data()
    {
        QTest::addColumn<QList<bool>>("locks");
        QTest::addColumn<QRect>("after");
        // Design: parent 200 x 100, control at 10, 20, 50 x 30; parent grows to 300 x 160.
        QTest::newRow("all four stretch") << QList<bool>{true, true, true, true} << QRect(10, 20, 150, 90);
        QTest::newRow("left and bottom move down") << QList<bool>{true, false, false, true} << QRect(10, 80, 50, 30);
        // Locked on the far side only, the control keeps its size and moves by the gain: 10 + 100
        // = 110 and 20 + 60 = 80.
        QTest::newRow("right and bottom move") << QList<bool>{false, false, true, true} << QRect(110, 80, 50, 30);
        QTest::newRow("none stays") << QList<bool>{false, false, false, false} << QRect(10, 20, 50, 30);
        QTest::newRow("left and right stretch across") << QList<bool>{true, true, true, false} << QRect(10, 20, 150, 30);
    }
    void edgeLocks()
    {
        QFETCH(QList<bool>, locks);
        QFETCH(QRect, after);
        QWidget parent;
        parent.resize(200, 100);
        auto *child = new QWidget(&parent);
        child->setGeometry(10, 20, 50, 30);
        // Locking comes after both sizes are set and before the parent grows, because the expected
        // rectangles count from the 200 x 100 layout.
        EdgeLocks::Lock(child, locks[0], locks[1], locks[2], locks[3]);
        parent.show();
        parent.resize(300, 160);
        QTRY_COMPARE(child->geometry(), after);
    }

    void colourWords()
    {
        QCOMPARE(ColorWord::ToColor(0x000000FF), QColor(0, 0, 255));
        QCOMPARE(ColorWord::ToColor(0x00E6E6E6), QColor(0xE6, 0xE6, 0xE6));
        // Three different channel values would reveal swapped channels, which the grey above
        // cannot. Red sits in the highest of the three bytes, blue in the lowest, and the top byte
        // stays 0 for an opaque colour.
        QCOMPARE(ColorWord::FromColor(QColor(0x12, 0x34, 0x56)), 0x00123456u);
    }
};

// The generated main creates the QApplication that the widgets and fonts above depend on.
QTEST_MAIN(tst_ListWidgets)
#include "tst_ListWidgets.moc"
