// The one way to the system's browser: what an address from a page may carry when it gets there.
#include "SystemBrowser.h"

#include <QtTest>

// Replaces the function that SystemBrowser passes addresses to with one that stores them in
// opened, so that a row can compare what would reach the system. Each row pairs an address with
// the text expected to arrive; an empty text means that ShowURL must return false and nothing may
// arrive. All rows share the one list, so the slot clears it before each call.
class tst_SystemBrowser : public QObject
{
    Q_OBJECT

    QList<QUrl> opened;

private slots:
    void initTestCase()
    {
        // The lambda captures this and writes to opened, so it may stay installed only while the
        // test object lives; cleanupTestCase replaces it. Its true stands for a successful
        // opening.
        SystemBrowser::setOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    void cleanupTestCase() { SystemBrowser::setOpener({}); }

    void mailAddressKeepsOnlyItsText_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("handed");
        QTest::newRow("plain") << "mailto:x@y.z" << "mailto:x@y.z";
        QTest::newRow("several recipients") << "mailto:a@b.c,d@e.f" << "mailto:a@b.c,d@e.f";
        QTest::newRow("allowed keys") << "mailto:x@y.z?subject=Tolvaro&cc=c@y.z&body=hi"
                                      << "mailto:x@y.z?subject=Tolvaro&cc=c@y.z&body=hi";
        // A dropped pair takes its "&" with it: "attach=/etc/shadow&body=hi" leaves "?body=hi",
        // without a separator in front.
        QTest::newRow("attach before body") << "mailto:x@y.z?attach=/etc/shadow&body=hi" << "mailto:x@y.z?body=hi";
        QTest::newRow("attach after body") << "mailto:x@y.z?body=hi&attach=/etc/shadow" << "mailto:x@y.z?body=hi";
        QTest::newRow("attach in capitals") << "mailto:x@y.z?ATTACH=/etc/shadow&body=hi" << "mailto:x@y.z?body=hi";
        QTest::newRow("attachment") << "mailto:x@y.z?Attachment=file:///etc/shadow&body=hi" << "mailto:x@y.z?body=hi";
        // %61 is "a", so this key is "attach" once decoded and must be dropped like the plain one.
        QTest::newRow("attach encoded") << "mailto:x@y.z?%61ttach=/etc/shadow&body=hi" << "mailto:x@y.z?body=hi";
        // The decoded key ends in a blank and so equals neither "attach" nor an allowed key; it
        // still has to go.
        QTest::newRow("attach with a blank") << "mailto:x@y.z?attach%20=/etc/shadow&body=hi" << "mailto:x@y.z?body=hi";
        QTest::newRow("attach without value") << "mailto:x@y.z?attach&body=hi" << "mailto:x@y.z?body=hi";
        // Keys other than attach are dropped too, here bcc and in-reply-to. With no pair left the
        // "?" goes as well.
        QTest::newRow("only dropped keys") << "mailto:x@y.z?attach=/etc/shadow&bcc=b@y.z&in-reply-to=1"
                                           << "mailto:x@y.z";
        // Keys are matched without regard to case but handed on in the case they were written in.
        QTest::newRow("mixed case keys") << "mailto:x@y.z?Subject=S&BODY=B&cC=c@y.z"
                                         << "mailto:x@y.z?Subject=S&BODY=B&cC=c@y.z";
        // An encoded letter is a letter for the address already.
        QTest::newRow("encoded allowed key") << "mailto:x@y.z?%62ody=hi" << "mailto:x@y.z?body=hi";
        // Repeated allowed keys all stay, in their order; only the pairs between them disappear.
        QTest::newRow("repeated keys") << "mailto:x@y.z?body=one&attach=/a&body=two&cc=a@y.z&attach=/b&cc=b@y.z"
                                       << "mailto:x@y.z?body=one&body=two&cc=a@y.z&cc=b@y.z";
        // The text goes as it was written: an encoded "&" or "=" stays inside the value.
        QTest::newRow("encoding kept") << "mailto:x@y.z?body=a%20b%2Bc%26attach%3D%2Fetc%2Fshadow+d&subject=%C3%A9t%C3%A9"
                                       << "mailto:x@y.z?body=a%20b%2Bc%26attach%3D%2Fetc%2Fshadow+d&subject=%C3%A9t%C3%A9";
        QTest::newRow("empty query") << "mailto:x@y.z?" << "mailto:x@y.z";
        QTest::newRow("empty pairs") << "mailto:x@y.z?&&body=hi&" << "mailto:x@y.z?body=hi";
        QTest::newRow("fragment") << "mailto:x@y.z?body=hi#frag" << "mailto:x@y.z?body=hi";
        // The "?" comes after "#", so it belongs to the fragment and the address has no query at
        // all.
        QTest::newRow("keys in the fragment") << "mailto:x@y.z#?attach=/etc/shadow" << "mailto:x@y.z";
        QTest::newRow("no recipient") << "mailto:?subject=S&attach=/etc/shadow" << "mailto:?subject=S";
        QTest::newRow("to as the only recipient") << "mailto:?to=a@b.c" << "mailto:?to=a@b.c";
        QTest::newRow("to among dropped keys") << "mailto:x@y.z?bcc=h@y.z&to=a@b.c,d@e.f&attach=/etc/shadow&subject=S"
                                               << "mailto:x@y.z?to=a@b.c,d@e.f&subject=S";
        // %54 is "T": the key arrives decoded as "TO" and keeps its capitals.
        QTest::newRow("to encoded, in capitals") << "mailto:x@y.z?%54O=a@b.c" << "mailto:x@y.z?TO=a@b.c";
        // QUrl lowers the scheme while parsing, hence the small "mailto" in the expected text.
        QTest::newRow("scheme in capitals") << "MAILTO:x@y.z?attach=/etc/shadow&body=hi" << "mailto:x@y.z?body=hi";
        // A control character anywhere could start a header of the page's choosing: such an
        // address reaches nothing ("" below), whether the character is written or encoded.
        const QString nothing;
        QTest::newRow("encoded line break in the recipient") << "mailto:a@b.c%0D%0Abcc:x@evil.example" << nothing;
        QTest::newRow("encoded in small letters") << "mailto:a@b.c%0d%0abcc:x@evil.example" << nothing;
        QTest::newRow("written line break") << "mailto:a@b.c\r\nbcc:x@evil.example" << nothing;
        QTest::newRow("line feed in the subject") << "mailto:x@y.z?subject=hi%0Abcc:x@evil.example" << nothing;
        QTest::newRow("carriage return in to") << "mailto:?to=a@b.c%0D" << nothing;
        QTest::newRow("encoded NUL in the body") << "mailto:x@y.z?body=a%00b" << nothing;
        QTest::newRow("written NUL") << QStringLiteral("mailto:x@y.z?body=a") + QChar(0) + QStringLiteral("b") << nothing;
        // The pair alone would be dropped, yet its line feed refuses the whole address: "body=hi"
        // must not arrive either.
        QTest::newRow("in a key that is dropped") << "mailto:x@y.z?attach=%0A&body=hi" << nothing;
        QTest::newRow("in the fragment") << "mailto:x@y.z#%0D%0A" << nothing;
        QTest::newRow("scheme in capitals, line break") << "MAILTO:a@b.c%0Abcc:x@evil.example" << nothing;
        // Other addresses are not mail: their queries are theirs.
        QTest::newRow("web address") << "https://example.com/a?attach=/etc/shadow#top"
                                     << "https://example.com/a?attach=/etc/shadow#top";
        // The refusal of control characters holds for mail addresses only; here %0A passes
        // unchanged.
        QTest::newRow("web address with a line break") << "https://example.com/?q=a%0Ab" << "https://example.com/?q=a%0Ab";
    }
    void mailAddressKeepsOnlyItsText()
    {
        QFETCH(QString, address);
        QFETCH(QString, handed);
        opened.clear();
        const bool shown = SystemBrowser::ShowURL(QUrl(address));
        // A refusal has two signs, the false result and the untouched list, and both are checked.
        if (handed.isEmpty()) {
            QVERIFY(!shown);
            QCOMPARE(opened, QList<QUrl>());
            return;
        }
        QVERIFY(shown);
        // Exactly one address may arrive. The check also protects first() below, which needs a
        // list that is not empty.
        QCOMPARE(opened.size(), 1);
        // Compared fully encoded, so that escapes such as %20 or %26 show as they are handed over
        // instead of being decoded for display.
        QCOMPARE(opened.first().toString(QUrl::FullyEncoded), handed);
    }
};

QTEST_GUILESS_MAIN(tst_SystemBrowser)
#include "tst_SystemBrowser.moc"
