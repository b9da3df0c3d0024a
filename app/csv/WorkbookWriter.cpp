#include "WorkbookWriter.h"

#include "RuntimeException.h"
#include "Utf8.h"
#include "tqCSVIn.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// A zip entry of 4 GiB or more needs the zip64 extensions; without them the library closes
// with success and leaves a broken archive.
qint64 zip64Threshold = 0xFFFFFFFFLL;
// Room for what the sheet gets at close beyond its stored rows: the head (columns, views) and
// the tail.
constexpr qint64 kSheetFrameBytes = 1 << 20;
// Upper bound of one cell's XML beyond its text, and of the growth of its text by escaping.
constexpr qint64 kCellXmlBytes = 128;
constexpr qint64 kEscapeGrowth = 7;
// Bound of what the sheet's copy at close holds beyond its stored rows (head and tail).
constexpr qint64 kSheetCopyMargin = 64 * 1024;

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// The message names the destination as the user gave it, not the resolved path or the temporary
// file. err stays 0 where no system error lies behind the reason.
[[noreturn]] void fail(const QString &destination, const QString &reason, int err = 0)
{
    throw IOException(QStringLiteral("Could not write the workbook \"%1\": %2").arg(destination, reason), err);
}

// Takes the error number by value, so that later calls that change errno cannot alter what is
// reported.
[[noreturn]] void failErrno(const QString &destination, int err)
{
    fail(destination, systemReason(err), err);
}

QString libraryReason(lxw_error err)
{
    return QString::fromUtf8(lxw_strerror(err));
}

bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Readers of the workbook turn "_xHHHH_" in a text into the character HHHH.
bool startsEscapeForm(const unsigned char *p, size_t n)
{
    return n >= 7 && p[0] == '_' && (p[1] == 'x' || p[1] == 'X') && isHex(p[2]) && isHex(p[3]) && isHex(p[4]) &&
           isHex(p[5]) && p[6] == '_';
}

// Turns a field into the NUL-terminated text the writer takes. The writer escapes the control
// characters itself, stops at a NUL byte and copies anything else as it stands, so this side
// escapes NUL, the two non-characters XML cannot hold and underscores that would read as an
// escape, replaces bytes that are not UTF-8, and cuts a text that is longer than a cell holds.
class CellText
{
public:
    enum Change { Kept = 0, Cut = 1, Repaired = 2 };

    // The returned pointer stays valid until the next call.
    const char *prepare(std::string_view field, int &changes)
    {
        changes = Kept;
        const auto *p = reinterpret_cast<const unsigned char *>(field.data());
        const size_t n = field.size();
        if (n <= static_cast<size_t>(WorkbookWriter::kMaxCellCharacters) && isPlain(p, n)) {
            text.assign(field);
            return text.c_str();
        }
        rewrite(p, n, changes);
        return text.c_str();
    }

private:
    static bool isPlain(const unsigned char *p, size_t n)
    {
        unsigned special = 0;
        for (size_t i = 0; i < n; ++i)
            special |= (p[i] & 0x80u) | (p[i] == 0) | (p[i] == '_');
        return special == 0;
    }

    // The limit binds twice: the writer counts the characters it is handed (an escape counts
    // as its seven), a worksheet cell counts UTF-16 units of the decoded text.
    void rewrite(const unsigned char *p, size_t n, int &changes)
    {
        static const char replacement[] = "\xEF\xBF\xBD";
        text.clear();
        text.reserve(n < 65536 ? n + 16 : 65536);
        qint64 written = 0;
        qint64 units = 0;
        size_t i = 0;
        while (i < n) {
            const unsigned char c = p[i];
            const char *piece = reinterpret_cast<const char *>(p + i);
            size_t pieceLength = 1;
            size_t consumed = 1;
            qint64 pieceCharacters = 1;
            qint64 pieceUnits = 1;
            if (c == 0) {
                piece = "_x0000_";
                pieceLength = 7;
                pieceCharacters = 7;
            } else if (c == '_' && startsEscapeForm(p + i, n - i)) {
                piece = "_x005F_"; // an escaped underscore; the rest follows as text
                pieceLength = 7;
                pieceCharacters = 7;
            } else if (c >= 0x80) {
                const int len = Utf8::SequenceLength(p + i, n - i);
                if (len == 0) {
                    piece = replacement;
                    pieceLength = 3;
                    changes |= Repaired;
                } else if (len == 3 && c == 0xEF && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
                    piece = p[i + 2] == 0xBE ? "_xFFFE_" : "_xFFFF_";
                    pieceLength = 7;
                    pieceCharacters = 7;
                    consumed = 3;
                } else {
                    pieceLength = consumed = static_cast<size_t>(len);
                    pieceUnits = len == 4 ? 2 : 1;
                }
            }
            if (written + pieceCharacters > WorkbookWriter::kMaxCellCharacters ||
                units + pieceUnits > WorkbookWriter::kMaxCellCharacters) {
                changes |= Cut;
                return;
            }
            text.append(piece, pieceLength);
            written += pieceCharacters;
            units += pieceUnits;
            i += consumed;
        }
    }

    std::string text;
};

// Hands cells to the worksheet and keeps the report.
class CellWriter
{
public:
    CellWriter(lxw_worksheet *sheet, WorkbookWriter::Report &report) : sheet(sheet), report(report) {}

    void write(qint64 row, qint64 column, std::string_view field, lxw_format *format)
    {
        if (row != pendingRow) {
            pendingRow = row;
            pendingBytes = 0;
        }
        pendingBytes += static_cast<qint64>(field.size()) * kEscapeGrowth + kCellXmlBytes;
        int changes;
        const char *value = text.prepare(field, changes);
        if (changes & CellText::Cut)
            report.cutCells.add(row, column);
        if (changes & CellText::Repaired)
            report.repairedCells.add(row, column);
        const lxw_error err = worksheet_write_string(sheet, static_cast<lxw_row_t>(row),
                                                     static_cast<lxw_col_t>(column), value, format);
        if (err != LXW_NO_ERROR)
            report.refusedCells.add(row, column);
    }

    // Bytes the row still held in memory can take in the sheet once it is stored.
    qint64 pendingRowBytes() const { return pendingBytes; }

private:
    lxw_worksheet *sheet;
    WorkbookWriter::Report &report;
    CellText text;
    qint64 pendingRow = -1;
    qint64 pendingBytes = 0;
};

// The temporary file beside the destination, removed unless it was renamed into place.
class TemporaryBeside
{
public:
    explicit TemporaryBeside(const QString &finalPath) : finalPath(finalPath)
    {
        const QFileInfo info(finalPath);
        folder = QFile::encodeName(info.absolutePath());
        // Short enough for the file system's name limit, however long the chosen name is.
        const QByteArray name = QFile::encodeName(info.fileName()).left(200);
        std::string pattern = (folder + "/." + name + ".XXXXXX").toStdString();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            failErrno(finalPath, errno);
        path = pattern;
        ::close(fd);
        // mkstemp makes the file private; the workbook gets the mode of the file it replaces, or
        // that of a new file, once it is written (a read-only mode would stop the writing).
        struct stat st;
        if (::stat(QFile::encodeName(finalPath).constData(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }

    ~TemporaryBeside()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }

    TemporaryBeside(const TemporaryBeside &) = delete;
    TemporaryBeside &operator=(const TemporaryBeside &) = delete;

    const char *name() const { return path.c_str(); }
    char *folderName() { return folder.data(); }

    // Makes the complete workbook durable and puts it in place of the destination.
    void commit()
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            failErrno(finalPath, errno);
        if (::fchmod(fd, mode) != 0) {
            const int err = errno;
            ::close(fd);
            failErrno(finalPath, err);
        }
        const bool synced = ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!synced)
            failErrno(finalPath, err);
        if (::rename(path.c_str(), QFile::encodeName(finalPath).constData()) != 0)
            failErrno(finalPath, errno);
        path.clear();
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd); // the rename itself; the workbook is already complete either way
            ::close(dirFd);
        }
    }

private:
    QString finalPath;
    QByteArray folder;
    std::string path;
    mode_t mode = 0600;
};

// Owns the workbook until it is closed; an export that fails earlier frees it unwritten.
class WorkbookHandle
{
public:
    explicit WorkbookHandle(lxw_workbook *workbook) : workbook(workbook) {}
    ~WorkbookHandle()
    {
        if (workbook)
            lxw_workbook_free(workbook);
    }
    WorkbookHandle(const WorkbookHandle &) = delete;
    WorkbookHandle &operator=(const WorkbookHandle &) = delete;

    lxw_workbook *get() const { return workbook; }
    lxw_error close()
    {
        lxw_workbook *w = workbook;
        workbook = nullptr;
        return workbook_close(w);
    }

private:
    lxw_workbook *workbook;
};

// A symbolic link keeps pointing at the new workbook; anything but a regular file is refused
// before the work starts, as the rename would replace it.
QString resolveDestination(const QString &destination)
{
    if (destination.isEmpty())
        throw NilObjectException(QStringLiteral("No destination was given for the workbook."));
    QFileInfo info(destination);
    QString finalPath = info.absoluteFilePath();
    if (info.isSymLink() && info.exists())
        finalPath = info.canonicalFilePath();
    struct stat st;
    const QByteArray name = QFile::encodeName(finalPath);
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            failErrno(destination, EISDIR);
        if (!S_ISREG(st.st_mode))
            fail(destination, QStringLiteral("It is not an ordinary file."));
        // Replacing is writing to it: a file the user may not write stays as it is.
        if (::access(name.constData(), W_OK) != 0)
            failErrno(destination, errno);
    }
    return finalPath;
}

// At close the writer copies the stored rows into a second temporary file beside them and
// does not check those writes: a disk that fills up, or a file-size limit, then gives a
// shortened sheet in an archive that is closed with success. So the room for that copy is
// made sure of before closing.
void requireRoomForSheetCopy(const char *folder, qint64 copyBytes, const QString &destination)
{
    struct statvfs fs;
    if (::statvfs(folder, &fs) == 0) {
        const qint64 unit = fs.f_frsize ? static_cast<qint64>(fs.f_frsize) : static_cast<qint64>(fs.f_bsize);
        const qint64 available = static_cast<qint64>(fs.f_bavail);
        if (available < (copyBytes + unit - 1) / unit)
            failErrno(destination, ENOSPC);
    }
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<qint64>(limit.rlim_cur) < copyBytes)
        failErrno(destination, EFBIG);
}

struct Formats
{
    lxw_format *header;
    lxw_format *text;
};

// All seven formats are added first and set up afterwards, in the same order; only the first
// two are used by cells, the others are offered to whoever edits the workbook.
Formats addFormats(lxw_workbook *workbook, const QString &destination)
{
    lxw_format *f[7];
    for (auto &format : f) {
        format = workbook_add_format(workbook);
        if (!format)
            fail(destination, libraryReason(LXW_ERROR_MEMORY_MALLOC_FAILED));
    }
    const char *amount = "#,###,###,##0.00;[Red] (#,###,###,##0.00); ";

    format_set_bold(f[0]);
    format_set_align(f[0], LXW_ALIGN_CENTER);
    format_set_bg_color(f[0], 0xFFFFD2); // red 255, green 255, blue 210

    format_set_text_wrap(f[1]);
    format_set_align(f[1], LXW_ALIGN_VERTICAL_CENTER);

    format_set_num_format(f[2], "#;(#); ");
    format_set_align(f[2], LXW_ALIGN_VERTICAL_CENTER);

    for (int k : {3, 4}) {
        format_set_num_format(f[k], amount);
        format_set_align(f[k], LXW_ALIGN_VERTICAL_CENTER);
    }

    format_set_num_format(f[5], "dd-mmm-yyyy");
    format_set_align(f[5], LXW_ALIGN_VERTICAL_CENTER);
    format_set_align(f[5], LXW_ALIGN_CENTER);

    format_set_num_format(f[6], "dd-mmm-yyyy hh:mm:ss");
    format_set_align(f[6], LXW_ALIGN_VERTICAL_CENTER);
    format_set_align(f[6], LXW_ALIGN_CENTER);
    return {f[0], f[1]};
}

} // namespace

// The position is kept from the first call alone, so callers must add in row order for it to be
// the first cell affected. howMany lets one call stand for a run of fields or lines.
void WorkbookWriter::Count::add(qint64 row, qint64 column, qint64 howMany)
{
    if (number == 0) {
        firstRow = row;
        firstColumn = column;
    }
    number += howMany;
}

bool WorkbookWriter::Report::IsEmpty() const
{
    return cutCells.number == 0 && columnsPastEnd.number == 0 && rowsPastEnd.number == 0 &&
           repairedCells.number == 0 && refusedCells.number == 0;
}

// One sentence for each kind that occurred, joined by spaces, or an empty string. Numbers follow
// the default locale; positions are kept from zero and shown from one.
QString WorkbookWriter::Report::Text() const
{
    if (IsEmpty())
        return {};
    const QLocale locale;
    auto n = [&locale](qint64 v) { return locale.toString(v); };
    QStringList parts;
    if (cutCells.number)
        parts << QStringLiteral("%1 field(s) longer than %2 characters were cut to that length; the first is cell %3.")
                     .arg(n(cutCells.number), n(kMaxCellCharacters), CellName(cutCells.firstRow, cutCells.firstColumn));
    if (columnsPastEnd.number)
        parts << QStringLiteral("%1 field(s) beyond column %2 were left out; the first would have been cell %3.")
                     .arg(n(columnsPastEnd.number), n(kMaxColumns),
                          CellName(columnsPastEnd.firstRow, columnsPastEnd.firstColumn));
    if (rowsPastEnd.number)
        parts << QStringLiteral("%1 line(s) beyond row %2 were left out, from the line that would have been row %3 on.")
                     .arg(n(rowsPastEnd.number), n(kMaxRows), n(rowsPastEnd.firstRow + 1));
    if (repairedCells.number)
        parts << QStringLiteral("%1 field(s) held bytes that are not UTF-8 text; those bytes were replaced with "
                                "\"\uFFFD\". The first is cell %2.")
                     .arg(n(repairedCells.number), CellName(repairedCells.firstRow, repairedCells.firstColumn));
    if (refusedCells.number)
        parts << QStringLiteral("%1 cell(s) could not be written and were left out; the first is cell %2.")
                     .arg(n(refusedCells.number), CellName(refusedCells.firstRow, refusedCells.firstColumn));
    return parts.join(QLatin1Char(' '));
}

void WorkbookWriter::setZip64Threshold(qint64 bytes)
{
    zip64Threshold = bytes;
}

// Letters count in base 26 without a zero, hence the c - 1 in both steps. Column 27 starts with c
// = 28: 27 % 26 gives B, then c becomes 1 and gives A, so the name is AB.
QString WorkbookWriter::CellName(qint64 row, qint64 column)
{
    QString letters;
    for (qint64 c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + static_cast<char16_t>((c - 1) % 26)));
    return letters + QString::number(row + 1);
}

WorkbookWriter::Report WorkbookWriter::Write(const tqCSVIn &csv, const QString &destination)
{
    const QString finalPath = resolveDestination(destination);
    TemporaryBeside temporary(finalPath);

    // The worksheet's rows are stored in a temporary file on the destination's volume rather
    // than in memory or on a possibly small /tmp.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = temporary.folderName();
    options.use_zip64 = LXW_FALSE;
    WorkbookHandle workbook(workbook_new_opt(temporary.name(), &options));
    if (!workbook.get())
        fail(destination, libraryReason(LXW_ERROR_MEMORY_MALLOC_FAILED));

    const Formats formats = addFormats(workbook.get(), destination);
    lxw_worksheet *sheet = workbook_add_worksheet(workbook.get(), nullptr);
    if (!sheet)
        fail(destination, libraryReason(LXW_ERROR_CREATING_TMPFILE));
    worksheet_set_zoom(sheet, 125);

    Report report;
    CellWriter cells(sheet, report);
    qint64 widest = csv.Header.size() - 1;

    if (csv.FirstLineHeader()) {
        const qint64 count = csv.Header.size();
        const qint64 kept = qMin(count, kMaxColumns);
        for (qint64 k = 0; k < kept; ++k) {
            const QByteArray heading = csv.Header.at(k).toUtf8();
            cells.write(0, k, std::string_view(heading.constData(), static_cast<size_t>(heading.size())),
                        formats.header);
        }
        if (count > kept)
            report.columnsPastEnd.add(0, kMaxColumns, count - kept);
    }

    std::vector<std::string_view> fields;
    std::string scratch;
    for (qint64 line = 0; line < csv.NumberLines(); ++line) {
        const qint64 row = line + 1;
        if (row >= kMaxRows) {
            report.rowsPastEnd.add(row, -1, csv.NumberLines() - line);
            break;
        }
        csv.FieldsUtf8(line, fields, scratch);
        const qint64 count = static_cast<qint64>(fields.size());
        widest = qMax(widest, count - 1);
        const qint64 kept = qMin(count, kMaxColumns);
        for (qint64 j = 0; j < kept; ++j)
            cells.write(row, j, fields[static_cast<size_t>(j)], formats.text);
        if (count > kept)
            report.columnsPastEnd.add(row, kMaxColumns, count - kept);
    }

    if (widest >= 0) {
        const lxw_error err = worksheet_set_column(sheet, 0, static_cast<lxw_col_t>(qMin(widest, kMaxColumns - 1)),
                                                   20.0, nullptr);
        if (err != LXW_NO_ERROR)
            fail(destination, libraryReason(err));
    }

    // The writer does not check its writes to the stored rows; a full disk would otherwise
    // leave a silently shortened sheet.
    errno = 0;
    if (std::fflush(sheet->file) != 0 || std::ferror(sheet->file))
        failErrno(destination, errno ? errno : EIO);
    const qint64 storedBytes = static_cast<qint64>(::ftello(sheet->file)) + cells.pendingRowBytes();
    const qint64 sheetBytes = storedBytes + kSheetFrameBytes;
    // The packager takes the option when the workbook is closed, when the size is known.
    if (sheetBytes >= zip64Threshold)
        workbook.get()->options.use_zip64 = LXW_TRUE;
    requireRoomForSheetCopy(temporary.folderName(), storedBytes + kSheetCopyMargin, destination);

    errno = 0;
    const lxw_error closed = workbook.close();
    if (closed != LXW_NO_ERROR) {
        const int err = errno;
        QString reason = libraryReason(closed);
        if (err != 0)
            reason += QStringLiteral(" (%1)").arg(systemReason(err));
        fail(destination, reason);
    }
    temporary.commit();
    return report;
}
