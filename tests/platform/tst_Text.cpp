// The ordinary text equality and the localised-string lookup.
#include "Localization.h"
#include "TextEquality.h"

#include <QtTest>

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void equality_data();
    void equality();
    void listAndPrefix();
    void lookupWithoutTranslationGivesBuiltInText();
    void lookupCanBeReplaced();
};

void TestText::equality_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same") << "abc" << "abc" << true;
    // Hex digests and the like must compare equal whichever case they are written in.
    QTest::newRow("ASCII case") << "D41D8CD98F00B204" << "d41d8cd98f00b204" << true;
    QTest::newRow("stage letter") << "B" << "b" << true;
    QTest::newRow("length differs") << "ab" << "abc" << false;
    QTest::newRow("both empty") << "" << "" << true;
    QTest::newRow("non-ASCII case is significant") << QString::fromUtf8("\u00e9") << QString::fromUtf8("\u00c9") << false;
    // [ is 0x5B and { is 0x7B, 0x20 apart just like A and a. A comparison that merely ignored that
    // bit would wrongly call them equal.
    QTest::newRow("letters beside the ASCII range") << "[" << "{" << false;
}

void TestText::equality()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, equal);
    QCOMPARE(TextEquals(a, b), equal);
    // Swapping the arguments must not change the answer, which matters most where the lengths
    // differ.
    QCOMPARE(TextEquals(b, a), equal);
}

void TestText::listAndPrefix()
{
    const QStringList list{QStringLiteral("1.2b4"), QStringLiteral("2.0")};
    QVERIFY(TextListContains(list, u"1.2B4"));
    // A list entry has to match as a whole; being the beginning of 1.2b4 is not enough.
    QVERIFY(!TextListContains(list, u"1.2"));
    QVERIFY(TextStartsWith(u"HTTPS://host", u"https://"));
    QVERIFY(!TextStartsWith(u"http://host", u"https://"));
    // The text is shorter than the prefix, so the answer must be no without reading past its end.
    QVERIFY(!TextStartsWith(u"http", u"https://"));
}

void TestText::lookupWithoutTranslationGivesBuiltInText()
{
    // The doubled ampersand must come back as it is, not reduced to one.
    QCOMPARE(Localization::GetLocalizedString(QStringLiteral("OvraLocale.kQuitButton"),
                                              QStringLiteral("Quit && Install"), QString()),
             QStringLiteral("Quit && Install"));
    QCOMPARE(Localization::GetLocalizedString(QStringLiteral("X.y"), QStringLiteral("text"), QStringLiteral("zz")),
             QStringLiteral("text"));
}

void TestText::lookupCanBeReplaced()
{
    QStringList seen;
    // The lookup holds a reference to the local list, so it must be taken out again before this
    // function returns.
    Localization::setLookup([&](const QString &key, const QString &defaultText, const QString &language) {
        seen << key + u'|' + defaultText + u'|' + language;
        return QStringLiteral("translated");
    });
    QCOMPARE(Localization::GetLocalizedString(QStringLiteral("K.a"), QStringLiteral("A"), QString()),
             QStringLiteral("translated"));
    QCOMPARE(Localization::GetLocalizedString(QStringLiteral("K.a"), QStringLiteral("A"), QStringLiteral("de")),
             QStringLiteral("translated"));
    // An empty function brings the built-in text back.
    Localization::setLookup({});
    QCOMPARE(Localization::GetLocalizedString(QStringLiteral("K.a"), QStringLiteral("A"), QString()), QStringLiteral("A"));
    // Two entries, not three: the call after the reset no longer reached the replacement. An empty
    // language leaves nothing after the last bar.
    QCOMPARE(seen, (QStringList{QStringLiteral("K.a|A|"), QStringLiteral("K.a|A|de")}));
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_Text.moc"
