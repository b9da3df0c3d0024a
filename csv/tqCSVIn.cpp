#include "tqCSVIn.h"

#include "RuntimeException.h"
#include "Utf8.h"

#include <QStringDecoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Windows-1252 keeps a character for every byte; the five bytes it leaves undefined map to the
// C1 control of the same number, so nothing is lost.
QByteArray windows1252ToUtf8(const QByteArray &in)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QByteArray out;
    out.reserve(in.size() + in.size() / 8);
    for (const char ch : in) {
        const unsigned char c = static_cast<unsigned char>(ch);
        char32_t u = c;
        if (c >= 0x80 && c < 0xA0)
            u = high[c - 0x80];
        if (u < 0x80) {
            out.append(static_cast<char>(u));
        } else if (u < 0x800) {
            out.append(static_cast<char>(0xC0 | (u >> 6)));
            out.append(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.append(static_cast<char>(0xE0 | (u >> 12)));
            out.append(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.append(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// A surrogate without its partner is no character; it becomes the replacement character, which
// the UTF-8 conversion would otherwise write as a plain "?".
void markUnpairedSurrogates(QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        text[i] = QChar::ReplacementCharacter;
    }
}

// Text that is mostly UTF-8 but holds a few stray bytes (a pasted Windows-1252 character, a
// damaged byte) stays UTF-8: only the stray bytes become replacement characters. Read as
// Windows-1252 instead, every correct accented character of the file would be garbled. Nothing
// when stray bytes are at least as many as well-formed multi-byte characters.
std::optional<QByteArray> mostlyUtf8(const QByteArray &in)
{
    static const char replacement[] = "\xEF\xBF\xBD";
    const auto *p = reinterpret_cast<const unsigned char *>(in.constData());
    const size_t n = static_cast<size_t>(in.size());
    qint64 sequences = 0;
    qint64 stray = 0;
    QByteArray out;
    out.reserve(in.size() + 16);
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            out.append(static_cast<char>(p[i++]));
            continue;
        }
        const int len = Utf8::SequenceLength(p + i, n - i);
        if (len == 0) {
            ++stray;
            out.append(replacement, 3);
            ++i;
        } else {
            ++sequences;
            out.append(reinterpret_cast<const char *>(p + i), len);
            i += static_cast<size_t>(len);
        }
    }
    if (sequences <= stray)
        return std::nullopt;
    return out;
}

// The file's bytes as UTF-8: a UTF-8 byte-order mark is dropped, a UTF-16 one decides the
// decoding, and text that is not valid UTF-8 is read as Windows-1252 unless it is mostly UTF-8.
QByteArray toUtf8(QByteArray bytes)
{
    const auto *u = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qint64 n = bytes.size();
    if (n >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) {
        // Stateless, so that a last odd byte becomes a replacement character instead of being
        // held back as the start of a character that never comes.
        QStringDecoder decoder(u[0] == 0xFF ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                               QStringConverter::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(bytes).sliced(2));
        bytes.clear();
        markUnpairedSurrogates(text);
        return text.toUtf8();
    }
    if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
        bytes.remove(0, 3);
    if (Utf8::IsValid(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<size_t>(bytes.size())))
        return bytes;
    if (std::optional<QByteArray> utf8 = mostlyUtf8(bytes))
        return *std::move(utf8);
    return windows1252ToUtf8(bytes);
}

QByteArray readWholeFile(const QString &path)
{
    const QByteArray native = path.toLocal8Bit();
    // Opened non-blocking, so that a named pipe with no writer is refused below instead of
    // hanging in the open; a regular file is then read in blocking mode.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        throw IOException(QStringLiteral("Cannot open \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(err))), err);
    }
    struct stat st;
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const int err = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        throw IOException(QStringLiteral("Cannot read \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(err))), err);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Sized from fstat so that the buffer is allocated once; a file that grows while it is read,
    // or reports no size, still comes in whole.
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qint64 got = 0;
    for (;;) {
        if (got == bytes.size()) {
            char probe[65536];
            const ssize_t r = ::read(fd, probe, sizeof probe);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                const int err = errno;
                ::close(fd);
                throw IOException(QStringLiteral("Cannot read \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(err))), err);
            }
            if (r == 0)
                break;
            bytes.append(probe, static_cast<qsizetype>(r));
            got += r;
            continue;
        }
        const ssize_t r = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            throw IOException(QStringLiteral("Cannot read \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(err))), err);
        }
        if (r == 0)
            break;
        got += r;
    }
    ::close(fd);
    bytes.resize(static_cast<qsizetype>(got));
    return bytes;
}

// The offset of the first of the three bytes at or after i, or n. Sixteen bytes at a time where
// the processor allows: this loop is where loading a large file spends its time.
qint64 findSpecial(const char *buf, qint64 i, qint64 n, char a, char b, char c, const bool *special)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    while (i + 16 <= n) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                                         _mm_cmpeq_epi8(chunk, vc));
        const int mask = _mm_movemask_epi8(hit);
        if (mask)
            return i + __builtin_ctz(static_cast<unsigned>(mask));
        i += 16;
    }
#else
    (void)a, (void)b, (void)c;
#endif
    while (i < n && !special[static_cast<unsigned char>(buf[i])])
        ++i;
    return i;
}

// Finds the quote that closes a quoted field whose opening quote stands just before `from`:
// the first quote not doubled. Returns -1 when none follows before `end`.
qint64 closingQuote(const char *buf, qint64 from, qint64 end)
{
    qint64 j = from;
    while (j < end) {
        const void *hit = std::memchr(buf + j, '"', static_cast<size_t>(end - j));
        if (!hit)
            return -1;
        const qint64 k = static_cast<const char *>(hit) - buf;
        if (k + 1 < end && buf[k + 1] == '"') {
            j = k + 2;
            continue;
        }
        return k;
    }
    return -1;
}

} // namespace

tqCSVIn::tqCSVIn() = default;

void tqCSVIn::setDelimiter(const QString &delimiter)
{
    delim = delimiter;
    delimUtf8 = delimiter.toUtf8();
}

void tqCSVIn::setListIndex(qint64 index)
{
    const qint64 last = NumberLines() - 1;
    currIdx = index > last ? last : index;
}

void tqCSVIn::setInFile(const QString &path)
{
    mInFile = path;
    if (path.isEmpty())
        throw NilObjectException(QStringLiteral("No file was given."));
    load(readWholeFile(path));
}

void tqCSVIn::load(QByteArray bytes)
{
    rawtext = toUtf8(std::move(bytes));
    plainFrom = rawtext.size();
    txtLines.clear();
    Header.clear();

    if (delim.isEmpty())
        setDelimiter(QString::fromUtf8(detectDelimiter()));
    // A delimiter that holds a quote character leaves no room for quoting: every quote is then
    // an ordinary character, so that no delimiter is taken for an opening quote.
    if (delimUtf8.contains('"'))
        plainFrom = 0;
    scanLines(delimUtf8);
    currIdx = txtLines.empty() ? -1 : 0;
    takeHeader();
}

// Cuts the text into records: a line end ends one unless it lies inside a quoted field. Records
// that hold only white space are dropped. An opening quote that is never closed is removed and
// the rest of the text is read without quoting.
void tqCSVIn::scanLines(const QByteArray &delimiterBytes)
{
    const qint64 dlen = delimiterBytes.size();
    const char d0 = dlen ? delimiterBytes[0] : '\0';
    // Bytes that end a run of ordinary text: line ends and the delimiter's first byte.
    bool special[256] = {};
    special[static_cast<unsigned char>('\n')] = special[static_cast<unsigned char>('\r')] = true;
    if (dlen)
        special[static_cast<unsigned char>(d0)] = true;
    txtLines.reserve(static_cast<size_t>(rawtext.size() / 64 + 16));

    qint64 n = rawtext.size();
    const char *buf = rawtext.constData();
    qint64 i = 0;
    qint64 recordStart = 0;
    bool fieldStart = true;
    bool nonBlank = false;
    while (i < n) {
        if (fieldStart) {
            fieldStart = false;
            if (buf[i] == '"' && i < plainFrom) {
                const qint64 k = closingQuote(buf, i + 1, n);
                if (k >= 0) {
                    nonBlank = true;
                    i = k + 1;
                    continue;
                }
                rawtext.remove(i, 1);
                buf = rawtext.constData();
                n = rawtext.size();
                plainFrom = i;
                continue;
            }
        }
        if (nonBlank) {
            // Once the record is known to hold text, only the special bytes matter.
            i = findSpecial(buf, i, n, '\n', '\r', dlen ? d0 : '\n', special);
            if (i == n)
                break;
        }
        const char c = buf[i];
        if (c == '\n' || c == '\r') {
            if (nonBlank)
                txtLines.push_back({recordStart, i});
            i += (c == '\r' && i + 1 < n && buf[i + 1] == '\n') ? 2 : 1;
            recordStart = i;
            fieldStart = true;
            nonBlank = false;
            continue;
        }
        if (!isBlankByte(c))
            nonBlank = true;
        if (dlen && c == d0 && i + dlen <= n &&
            (dlen == 1 || std::memcmp(buf + i, delimiterBytes.constData(), static_cast<size_t>(dlen)) == 0)) {
            i += dlen;
            fieldStart = true;
            continue;
        }
        ++i;
    }
    if (nonBlank)
        txtLines.push_back({recordStart, n});
    txtLines.shrink_to_fit();
}

// The first of tab, ";", ":" and "," that occurs outside quotes in the first non-blank line.
// While the delimiter is unknown, any of the candidates starts a field, so that a quote after
// one of them opens a quoted field.
QByteArray tqCSVIn::detectDelimiter()
{
    static const char candidates[] = {'\t', ';', ':', ','};
    const char *buf = rawtext.constData();
    const qint64 n = rawtext.size();
    bool seen[4] = {false, false, false, false};
    qint64 i = 0;
    bool fieldStart = true;
    bool nonBlank = false;
    while (i < n) {
        const char c = buf[i];
        if (fieldStart && c == '"') {
            const qint64 k = closingQuote(buf, i + 1, n);
            if (k < 0) {
                ++i; // an unclosed quote: the rest is plain text
                fieldStart = false;
                while (i < n && buf[i] != '\n' && buf[i] != '\r') {
                    for (int t = 0; t < 4; ++t)
                        seen[t] = seen[t] || buf[i] == candidates[t];
                    nonBlank = nonBlank || !isBlankByte(buf[i]);
                    ++i;
                }
                continue;
            }
            nonBlank = true;
            fieldStart = false;
            i = k + 1;
            continue;
        }
        fieldStart = false;
        if (c == '\n' || c == '\r') {
            if (nonBlank)
                break;
            seen[0] = seen[1] = seen[2] = seen[3] = false;
            fieldStart = true;
            ++i;
            continue;
        }
        if (!isBlankByte(c))
            nonBlank = true;
        for (int t = 0; t < 4; ++t) {
            if (c == candidates[t]) {
                seen[t] = true;
                fieldStart = true;
            }
        }
        ++i;
    }
    if (!nonBlank)
        return {};
    for (int t = 0; t < 4; ++t)
        if (seen[t])
            return QByteArray(1, candidates[t]);
    return {};
}

void tqCSVIn::takeHeader()
{
    Header.clear();
    if (!hasHeading || txtLines.empty())
        return;
    std::vector<std::string_view> fields;
    std::string scratch;
    splitRange(txtLines.front().begin, txtLines.front().end, delimUtf8, fields, scratch);
    Header.reserve(static_cast<qsizetype>(fields.size()));
    for (const auto &f : fields)
        Header.append(QString::fromUtf8(f.data(), static_cast<qsizetype>(f.size())));
    txtLines.erase(txtLines.begin());
}

QStringList tqCSVIn::FieldsInLine(qint64 lineIndex)
{
    setListIndex(lineIndex);
    if (txtLines.empty())
        return {};
    if (currIdx < 0)
        currIdx = 0;
    std::vector<std::string_view> &fields = fieldScratch;
    FieldsUtf8(currIdx, fields, textScratch);
    QStringList out;
    out.reserve(static_cast<qsizetype>(fields.size()));
    for (const auto &f : fields)
        out.append(QString::fromUtf8(f.data(), static_cast<qsizetype>(f.size())));
    return out;
}

void tqCSVIn::FieldsUtf8(qint64 lineIndex, std::vector<std::string_view> &fields, std::string &scratch) const
{
    const Line &line = txtLines[static_cast<size_t>(lineIndex)];
    splitRange(line.begin, line.end, delimUtf8, fields, scratch);
}

// Splits one record into fields. A quoted field loses its quotes, "" becomes ", and its line ends
// become "\n"; text after the closing quote is kept as it stands. Fields that need no change are
// views into the buffer; the others are built in scratch, which is sized first so that it never
// moves while views into it are handed out.
void tqCSVIn::splitRange(qint64 begin, qint64 end, const QByteArray &delimiterBytes,
                         std::vector<std::string_view> &fields, std::string &scratch) const
{
    fields.clear();
    scratch.clear();
    const char *buf = rawtext.constData();
    const qint64 dlen = delimiterBytes.size();
    const std::string_view d(delimiterBytes.constData(), static_cast<size_t>(dlen));
    const std::string_view record(buf + begin, static_cast<size_t>(end - begin));
    const qint64 quotedBefore = d.find('"') == std::string_view::npos ? plainFrom : 0;
    bool reserved = false;

    qint64 pos = begin;
    for (;;) {
        if (pos < end && buf[pos] == '"' && pos < quotedBefore) {
            qint64 close = closingQuote(buf, pos + 1, end);
            if (close < 0)
                close = end; // only when the delimiter changed after loading
            qint64 after = close < end ? close + 1 : end;
            qint64 next = dlen ? static_cast<qint64>(record.find(d, static_cast<size_t>(after - begin))) : -1;
            qint64 fieldEnd = next < 0 ? end : begin + next;
            const std::string_view inner(buf + pos + 1, static_cast<size_t>(close - pos - 1));
            const std::string_view tail(buf + after, static_cast<size_t>(fieldEnd - after));
            const bool plain = tail.empty() && inner.find('"') == std::string_view::npos &&
                               inner.find('\r') == std::string_view::npos;
            if (plain) {
                fields.push_back(inner);
            } else {
                if (!reserved) {
                    scratch.reserve(static_cast<size_t>(end - begin));
                    reserved = true;
                }
                const size_t start = scratch.size();
                for (size_t k = 0; k < inner.size(); ++k) {
                    const char c = inner[k];
                    if (c == '"' && k + 1 < inner.size() && inner[k + 1] == '"') {
                        scratch.push_back('"');
                        ++k;
                    } else if (c == '\r') {
                        scratch.push_back('\n');
                        if (k + 1 < inner.size() && inner[k + 1] == '\n')
                            ++k;
                    } else {
                        scratch.push_back(c);
                    }
                }
                scratch.append(tail);
                fields.emplace_back(scratch.data() + start, scratch.size() - start);
            }
            if (next < 0)
                return;
            pos = fieldEnd + dlen;
            continue;
        }
        const qint64 next = dlen ? static_cast<qint64>(record.find(d, static_cast<size_t>(pos - begin))) : -1;
        if (next < 0) {
            fields.emplace_back(buf + pos, static_cast<size_t>(end - pos));
            return;
        }
        fields.emplace_back(buf + pos, static_cast<size_t>(begin + next - pos));
        pos = begin + next + dlen;
    }
}

qint64 tqCSVIn::MemoryBytes() const
{
    return rawtext.capacity() + static_cast<qint64>(txtLines.capacity() * sizeof(Line));
}
