#pragma once
// Regular expressions over PCRE 8 (8-bit library, UTF-8). A RegEx is compiled once when it is made
// and can then search any number of subjects; every search starts afresh at the given offset.
//
// The default options are the ones every pattern of the program is written for: caseless,
// multiline ("^" and "$" at every line start and end), greedy, a dot that does not match a line
// end, CR, LF and CR LF all ending a line (for "^", "$" and "\R"), empty matches allowed, and "\d"
// meaning the ASCII digits only. Inline option letters in a pattern override them as usual.
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct real_pcre;

struct RegExOptions
{
    bool CaseSensitive = false;
    bool Greedy = true;
    // Off: "^" and "$" match at every line; on: only at the subject's start and end.
    bool TreatTargetAsOneLine = false;
    bool DotMatchAll = false;
    bool MatchEmpty = true;
};

// One successful search: the subject (as UTF-8) and where each group matched.
class RegExMatch
{
public:
    // The number of the highest group that took part in the match, plus one (group 0 is the
    // whole match), as PCRE reports it.
    int SubExpressionCount() const { return mCount; }
    // The text of group i; "" for a group that did not take part or does not exist.
    QString SubExpressionString(int i) const { return QString::fromUtf8(SubExpressionBytes(i)); }
    QByteArray SubExpressionBytes(int i) const;
    // Byte offset of group i in the UTF-8 subject; -1 when the group did not take part.
    qsizetype SubExpressionStartB(int i) const;
    qsizetype SubExpressionLengthB(int i) const;

private:
    friend class RegEx;
    QByteArray mSubject;
    std::vector<int> mOffsets; // PCRE's output vector
    int mCount = 0;
};

class RegEx
{
public:
    // Compiles the pattern; a pattern PCRE refuses raises RegExException naming the error and
    // its position.
    explicit RegEx(const QString &pattern, const RegExOptions &options = {});

    QString SearchPattern() const { return mPattern; }
    const RegExOptions &Options() const { return mOptions; }

    // The first match at or after startByte (a byte offset into the UTF-8 subject), or nothing.
    std::optional<RegExMatch> Search(const QString &subject, qsizetype startByte = 0) const;
    // The same for a subject given as bytes; bytes that are not UTF-8 raise RegExException.
    std::optional<RegExMatch> Search(const QByteArray &utf8Subject, qsizetype startByte = 0) const;

private:
    QString mPattern;
    RegExOptions mOptions;
    std::shared_ptr<real_pcre> mCode;
    int mGroupCount = 0;
};
