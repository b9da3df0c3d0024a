#pragma once
// The reader of one delimited text file: an optional header and the data lines, whose fields are
// split only when they are asked for. The file is held once, as UTF-8, with the offsets of its
// non-blank lines; quoting follows RFC 4180 (a field that starts with a double quote runs to its
// closing quote and may hold delimiters and line ends; "" inside it is one quote character). A
// delimiter that holds a quote character turns quoting off.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class tqCSVIn
{
public:
    tqCSVIn();

    // The file behind the reader. Setting it reads and prepares the whole file; a missing path
    // raises NilObjectException, a file that cannot be opened or read raises IOException, and the
    // reader is then left as it was apart from the stored path.
    QString InFile() const { return mInFile; }
    void setInFile(const QString &path);

    // The field delimiter; empty lets loading detect one (tab, ";", ":", "," in that priority).
    QString Delimiter() const { return delim; }
    void setDelimiter(const QString &delimiter);

    // Whether loading takes the first non-blank line as the header.
    bool FirstLineHeader() const { return hasHeading; }
    void setFirstLineHeader(bool on) { hasHeading = on; }

    // The line last asked for. A value past the last data line is clamped to it; on a reader
    // without data lines it becomes -1.
    qint64 ListIndex() const { return currIdx; }
    void setListIndex(qint64 index);

    // The header fields, quoted strings restored; empty unless the header flag was on and the
    // file had a non-blank line.
    QStringList Header;

    // The data lines, without the header line.
    qint64 NumberLines() const { return static_cast<qint64>(txtLines.size()); }

    // The fields of data line lineIndex (clamped like ListIndex, a negative index reads line 0);
    // an empty list when there are no data lines. Moves ListIndex to the line read.
    QStringList FieldsInLine(qint64 lineIndex);

    // The same fields as UTF-8, without moving ListIndex: for the export and the column sizing.
    // The views point into the reader's buffer or into scratch, and stay valid until the next
    // call with the same scratch. lineIndex must lie in 0 .. NumberLines() - 1.
    void FieldsUtf8(qint64 lineIndex, std::vector<std::string_view> &fields, std::string &scratch) const;

    // Bytes the reader holds (text and line table), for the benchmarks.
    qint64 MemoryBytes() const;

private:
    struct Line
    {
        qint64 begin;
        qint64 end; // exclusive, before the line end
    };

    void load(QByteArray bytes);
    void scanLines(const QByteArray &delimiterBytes);
    QByteArray detectDelimiter();
    void takeHeader();
    void splitRange(qint64 begin, qint64 end, const QByteArray &delimiterBytes,
                    std::vector<std::string_view> &fields, std::string &scratch) const;

    QString mInFile;
    QByteArray rawtext;          // the whole file as UTF-8
    std::vector<Line> txtLines;  // the non-blank lines; the header line is removed once taken
    qint64 plainFrom = 0;        // quotes from this offset on are ordinary characters (after an unclosed quote)
    QString delim;
    QByteArray delimUtf8;
    bool hasHeading = false;
    qint64 currIdx = 0;
    // Reused by FieldsInLine, so that reading line after line allocates only the result.
    std::vector<std::string_view> fieldScratch;
    std::string textScratch;
};
