/*
 * Compiles a pattern once with PCRE and runs it over UTF-8 bytes, returning a match that holds the
 * subject along with its group offsets. Positions passed in and handed out count bytes, not
 * QString characters. The group count read by the constructor sizes the offset vector of each
 * search, and the match's accessors read their start and end pairs from that vector.
 */
#include "RegEx.h"

#include "RuntimeException.h"

#include <pcre.h>

#include <limits>

QByteArray RegExMatch::SubExpressionBytes(int i) const
{
    const qsizetype start = SubExpressionStartB(i);
    if (start < 0)
        return {};
    return mSubject.mid(start, SubExpressionLengthB(i));
}

qsizetype RegExMatch::SubExpressionStartB(int i) const
{
    // mCount stops at the last group that took part: (a)|(b) on "a" gives 2, so group 2 ends here.
    // On "b" it gives 3, and group 1 has the stored offset -1.
    if (i < 0 || i >= mCount)
        return -1;
    return mOffsets[2 * i];
}

qsizetype RegExMatch::SubExpressionLengthB(int i) const
{
    if (SubExpressionStartB(i) < 0)
        return 0;
    return mOffsets[2 * i + 1] - mOffsets[2 * i];
}

RegEx::RegEx(const QString &pattern, const RegExOptions &options) : mPattern(pattern), mOptions(options)
{
    // PCRE_UCP stays off so that \d, \w and \s keep to ASCII.
    int flags = PCRE_UTF8 | PCRE_NEWLINE_ANYCRLF | PCRE_BSR_ANYCRLF;
    if (!options.CaseSensitive)
        flags |= PCRE_CASELESS;
    // This flag swaps the meanings: a plain * becomes lazy and *? becomes greedy.
    if (!options.Greedy)
        flags |= PCRE_UNGREEDY;
    if (!options.TreatTargetAsOneLine)
        flags |= PCRE_MULTILINE;
    if (options.DotMatchAll)
        flags |= PCRE_DOTALL;

    const QByteArray utf8 = pattern.toUtf8();
    const char *error = nullptr;
    int errorOffset = 0;
    pcre *code = pcre_compile(utf8.constData(), flags, &error, &errorOffset, nullptr);
    if (!code)
        throw RegExException(QStringLiteral("Regular expression error at offset %1: %2")
                                 .arg(errorOffset)
                                 .arg(QString::fromUtf8(error ? error : "unknown error")));
    mCode.reset(code, [](pcre *p) { pcre_free(p); });
    pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &mGroupCount);
}

std::optional<RegExMatch> RegEx::Search(const QString &subject, qsizetype startByte) const
{
    return Search(subject.toUtf8(), startByte);
}

std::optional<RegExMatch> RegEx::Search(const QByteArray &utf8Subject, qsizetype startByte) const
{
    if (utf8Subject.size() > std::numeric_limits<int>::max())
        throw RegExException(QStringLiteral("The text is too long to search."));
    // A start equal to the size is allowed, since an empty match can still be found at the end.
    if (startByte < 0 || startByte > utf8Subject.size())
        return std::nullopt;

    RegExMatch match;
    match.mSubject = utf8Subject;
    // PCRE needs three ints per group and uses the last third as workspace. With two groups that
    // is 3 * 3 = 9 entries, the first 6 holding the pairs.
    match.mOffsets.assign(3 * (mGroupCount + 1), -1);
    const int execFlags = mOptions.MatchEmpty ? 0 : PCRE_NOTEMPTY;
    const int rc = pcre_exec(mCode.get(), nullptr, match.mSubject.constData(), int(match.mSubject.size()),
                             int(startByte), execFlags, match.mOffsets.data(), int(match.mOffsets.size()));
    if (rc == PCRE_ERROR_NOMATCH)
        return std::nullopt;
    if (rc == PCRE_ERROR_BADUTF8 || rc == PCRE_ERROR_BADUTF8_OFFSET)
        throw RegExException(QStringLiteral("The text to search is not valid UTF-8."));
    if (rc < 0)
        throw RegExException(QStringLiteral("Regular expression search failed (PCRE error %1).").arg(rc), rc);
    // rc == 0 only when the vector is too small, which the capture count rules out.
    match.mCount = rc;
    return match;
}
