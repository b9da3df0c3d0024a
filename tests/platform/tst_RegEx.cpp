/*
 * Runs short patterns through RegEx and compares what Search hands back: matched text, group
 * counts and byte offsets into the UTF-8 subject. A data table pins the behaviour of a RegEx built
 * without options, and a later test switches options one at a time. A search that finds nothing
 * gives an empty optional, while a broken pattern or subject raises RegExException.
 */
#include "RegEx.h"
#include "RuntimeException.h"

#include <QtTest>

class TestRegEx : public QObject
{
    Q_OBJECT

private slots:
    void defaultOptions_data();
    void defaultOptions();
    void branchResetGroupCount();
    void groupsAndByteOffsets();
    void searchFromOffset();
    void optionsSwitchBehaviour();
    void badPatternNamesTheError();
    void bytesThatAreNotUtf8AreRefused();
};

void TestRegEx::defaultOptions_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QString>("whole");

    QTest::newRow("caseless") << "abc" << "xABCx" << true << "ABC";
    QTest::newRow("multiline caret after LF") << "^b$" << "a\nb\nc" << true << "b";
    QTest::newRow("multiline caret after CR") << "^b$" << "a\rb\rc" << true << "b";
    // Here b stands between LF and CR. If only LF ended lines, $ would fail before the CR; if only
    // CR did, ^ would fail after the LF.
    QTest::newRow("CR LF is one line end") << "^b$" << "a\r\nb\r\nc" << true << "b";
    QTest::newRow("subject end is a line end") << "c$" << "a\nc" << true << "c";
    QTest::newRow("greedy") << "a.*b" << "aXbYb" << true << "aXbYb";
    QTest::newRow("dot stops at LF") << "a.b" << "a\nb" << false << "";
    QTest::newRow("dot stops at CR") << "a.b" << "a\rb" << false << "";
    QTest::newRow("\\R takes CR LF whole") << "a\\Rb" << "a\r\nb" << true << "a\r\nb";
    QTest::newRow("\\R takes CR") << "a\\Rb" << "a\rb" << true << "a\rb";
    QTest::newRow("\\d is ASCII only") << "\\d" << QString::fromUtf8("\u0663") << false << "";
    QTest::newRow("\\d ASCII digit") << "\\d+" << "x42" << true << "42";
    // At offset 0 there is no x, so x* succeeds there with zero characters.
    QTest::newRow("empty match allowed") << "x*" << "abc" << true << "";
    QTest::newRow("inline -i overrides") << "(?-i)abc" << "ABC" << false << "";
    // \d+ stops at the LF and \z holds only at the very end, so neither line matches alone, as it
    // would with ^ and $.
    QTest::newRow("\\A \\z anchor whole text") << "\\A\\d+\\z" << "12\n34" << false << "";
    QTest::newRow("unicode caseless") << QString::fromUtf8("\u00e9t\u00e9") << QString::fromUtf8("\u00c9T\u00c9")
                                      << true << QString::fromUtf8("\u00c9T\u00c9");
}

void TestRegEx::defaultOptions()
{
    QFETCH(QString, pattern);
    QFETCH(QString, subject);
    QFETCH(bool, matches);
    QFETCH(QString, whole);

    const RegEx re(pattern);
    const auto m = re.Search(subject);
    QCOMPARE(m.has_value(), matches);
    // A wrong outcome has already left the function at the QCOMPARE above, so the text is compared
    // only in rows that expect a match.
    if (m)
        QCOMPARE(m->SubExpressionString(0), whole);
}

void TestRegEx::branchResetGroupCount()
{
    // The (?| group restarts numbering in each alternative, so both suffix forms fill groups 2 and
    // 3. With ordinary numbering the bracketed form would fill 4 and 5.
    const RegEx re(QStringLiteral("(?mi-Us)^([\\d.]+)(?|([dab])(\\d+)|( )\\((\\d+)\\))?$"));
    auto m = re.Search(QStringLiteral("1.2b4"));
    QVERIFY(m);
    // The count includes group 0, the whole match: 0 to 3 make 4.
    QCOMPARE(m->SubExpressionCount(), 4);
    QCOMPARE(m->SubExpressionString(2), QStringLiteral("b"));
    QCOMPARE(m->SubExpressionString(3), QStringLiteral("4"));

    m = re.Search(QStringLiteral("1.3.4 (232)"));
    QVERIFY(m);
    QCOMPARE(m->SubExpressionString(2), QStringLiteral(" "));
    QCOMPARE(m->SubExpressionString(3), QStringLiteral("232"));

    // Without a suffix only group 1 took part.
    m = re.Search(QStringLiteral("1.2"));
    QVERIFY(m);
    // The count ends at the last group that took part, so groups 0 and 1 give 2. Asking for group
    // 2 is still allowed and gives an empty string and start -1.
    QCOMPARE(m->SubExpressionCount(), 2);
    QCOMPARE(m->SubExpressionString(2), QString());
    QCOMPARE(m->SubExpressionStartB(2), qsizetype(-1));
}

void TestRegEx::groupsAndByteOffsets()
{
    const RegEx re(QStringLiteral("(b+)(x)?"));
    const auto m = re.Search(QString::fromUtf8("\u00e4bb"));
    QVERIFY(m);
    QCOMPARE(m->SubExpressionStartB(1), qsizetype(2)); // after the two bytes of the umlaut
    QCOMPARE(m->SubExpressionLengthB(1), qsizetype(2));
    QCOMPARE(m->SubExpressionBytes(1), QByteArray("bb"));
    // The pattern has no group 7; asking for it gives an empty string, not an exception.
    QCOMPARE(m->SubExpressionString(7), QString());
}

void TestRegEx::searchFromOffset()
{
    const RegEx re(QStringLiteral("\\d"));
    const QByteArray subject("1a2");
    auto m = re.Search(subject, 1);
    QVERIFY(m);
    // Offsets count from the start of the subject, not from where the search began: the 2 is at
    // byte 2.
    QCOMPARE(m->SubExpressionStartB(0), qsizetype(2));
    // Offset 3 is the end of the subject and 99 is past it; both give no match.
    QVERIFY(!re.Search(subject, 3));
    QVERIFY(!re.Search(subject, 99));
    // A new search on the same object starts where it is told, not where the last one ended.
    QCOMPARE(re.Search(subject)->SubExpressionStartB(0), qsizetype(0));
}

void TestRegEx::optionsSwitchBehaviour()
{
    RegExOptions options;
    options.CaseSensitive = true;
    QVERIFY(!RegEx(QStringLiteral("abc"), options).Search(QStringLiteral("ABC")));

    options = {};
    options.Greedy = false;
    QCOMPARE(RegEx(QStringLiteral("a.*b"), options).Search(QStringLiteral("aXbYb"))->SubExpressionString(0),
             QStringLiteral("aXb"));

    options = {};
    options.TreatTargetAsOneLine = true;
    QVERIFY(!RegEx(QStringLiteral("^b"), options).Search(QStringLiteral("a\nb")));

    options = {};
    options.DotMatchAll = true;
    QVERIFY(RegEx(QStringLiteral("a.b"), options).Search(QStringLiteral("a\nb")));

    options = {};
    options.MatchEmpty = false;
    // At offsets 0 and 1 x* could match only emptily, so the search moves on to the two x at
    // offset 2.
    QCOMPARE(RegEx(QStringLiteral("x*"), options).Search(QStringLiteral("abxx"))->SubExpressionString(0),
             QStringLiteral("xx"));
}

void TestRegEx::badPatternNamesTheError()
{
    try {
        RegEx re(QStringLiteral("ab(c"));
        QFAIL("an unbalanced pattern compiled");
    } catch (const RegExException &e) {
        // The pattern is four characters long, and the missing bracket is noticed only at its end.
        QVERIFY2(e.Message().contains(QStringLiteral("offset 4")), qPrintable(e.Message()));
    }
}

void TestRegEx::bytesThatAreNotUtf8AreRefused()
{
    const RegEx re(QStringLiteral("a"));
    // The byte 0xff occurs nowhere in UTF-8. The literal is split because a is a hex digit and
    // would otherwise join the escape.
    QVERIFY_THROWS_EXCEPTION(RegExException, re.Search(QByteArray("\xff" "a")));
}

QTEST_GUILESS_MAIN(TestRegEx)
#include "tst_RegEx.moc"
