/*
 * Exports rows as a workbook: it resolves the destination, writes a zip archive into a
 * WorkbookFile and commits that file only when the archive is finished. The sheet is one deflate
 * stream joined from a reserved opening, an optional heading row, the pieces SheetPieces delivers
 * in row order, and a closing tail. StreamTotals gathers checksum and sizes along the way, so the
 * entry can be closed without reading anything back. The opening is patched in last, since it
 * states the sheet's extent. What was cut, repaired or left out is collected in a Report, which is
 * returned to the caller.
 */
#include "WorkbookWriter.h"

#include "CSVListSource.h"
#include "Deflater.h"
#include "RuntimeException.h"
#include "SheetPieces.h"
#include "WorkbookFile.h"
#include "WorkbookParts.h"
#include "XmlBuffer.h"
#include "ZipArchive.h"
#include "tqCSVIn.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The sheet's opening (declaration, dimension, view, widths) is only known once every row is
// made, so its place is kept at the start of the stream as one stored block of fixed length and
// filled in at the end; the spaces that pad it lie between elements, where XML ignores them.
constexpr std::size_t kHeadBytes = 1024;
// One byte for the block type, then the length and its inverse at two bytes each; storedBlock
// fills them in.
constexpr std::size_t kStoredBlockHeader = 5;

// The width the format stores for 20.0 characters: the cell padding is added.
const char kColumnWidth[] = "20.7109375";

// Closes the sheetData element that sheetHead opens. Write feeds it as the last piece of the
// stream, without the terminating zero.
const char kSheetTail[] = "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                          "header=\"0.3\" footer=\"0.3\"/></worksheet>";

// strerror answers in the encoding of the locale, hence the conversion from local 8-bit text.
QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// err stays 0 for failures that have no errno value, such as a refused file type or a deflater
// error.
[[noreturn]] void fail(const QString &destination, const QString &reason, int err = 0)
{
    throw IOException(QStringLiteral("Could not write the workbook \"%1\": %2").arg(destination, reason), err);
}

// err is a copy of errno, so the calls that build the message cannot change the code that is
// reported.
[[noreturn]] void failErrno(const QString &destination, int err)
{
    fail(destination, systemReason(err), err);
}

// Where the workbook goes. A symbolic link keeps pointing at the new workbook, also when what it
// points at does not exist yet; anything but a regular file is refused before the work starts, as
// the rename would replace it.
QString resolveDestination(const QString &destination)
{
    // An empty path has to be caught here, as absoluteFilePath would not keep it recognisable as
    // missing.
    if (destination.isEmpty())
        throw NilObjectException(QStringLiteral("No destination was given for the workbook."));
    QString finalPath = QFileInfo(destination).absoluteFilePath();
    // Follows the links by hand because the last target may not exist yet. Up to 40 links are
    // followed; a 41st is reported as a loop, which also ends a circle of links.
    for (int hops = 0;; ++hops) {
        const QFileInfo info(finalPath);
        if (!info.isSymLink())
            break;
        if (hops >= 40)
            failErrno(destination, ELOOP);
        // symLinkTarget gives an absolute path, so a relative link is resolved against the link's
        // own folder and not the working directory.
        finalPath = info.symLinkTarget();
    }
    struct stat st;
    const QByteArray name = QFile::encodeName(finalPath);
    // A failing stat is no error here, since a new workbook has no file yet. If the folder itself
    // is missing or closed to us, WorkbookFile reports it when it opens the folder.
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

// The sheet's opening, padded to kHeadBytes.
std::string sheetHead(qint64 firstRow, qint64 lastRow, qint64 lastColumn, qint64 widest)
{
    // Rows and columns count from 0. A lastRow of -1 means the sheet has no cells, and a widest of
    // -1 leaves out the column widths.
    std::string h = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
    std::string ref = "A1";
    // A heading and three lines of two columns give firstRow 0, lastRow 3 and lastColumn 1, hence
    // "A1:B4". A single cell is named alone, without a colon.
    if (lastRow >= 0) {
        ref = CellXml::CellName(firstRow, 0);
        if (lastRow != firstRow || lastColumn != 0) {
            // Two appends: ":" + a temporary string draws a false -Wrestrict warning from GCC 12.
            ref += ':';
            ref += CellXml::CellName(lastRow, lastColumn);
        }
    }
    h += "<dimension ref=\"" + ref + "\"/>";
    h += "<sheetViews><sheetView tabSelected=\"1\" zoomScale=\"125\" zoomScaleNormal=\"125\" workbookViewId=\"0\"/>"
         "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    if (widest >= 0)
        h += "<cols><col min=\"1\" max=\"" + std::to_string(widest + 1) + "\" width=\"" + kColumnWidth +
             "\" customWidth=\"1\"/></cols>";
    const std::string open = "<sheetData>";
    // The text so far and the opening tag must fit into kHeadBytes together, or the unsigned
    // subtraction wraps round and append throws. Check this when adding to the opening. The
    // padding goes before the tag so that the rows follow it directly.
    h.append(kHeadBytes - h.size() - open.size(), ' ');
    return h + open;
}

// Wraps bytes in an uncompressed deflate block, whose length is known in advance and does not
// depend on the content. The length field has 16 bits, so at most 65535 bytes fit.
std::vector<unsigned char> storedBlock(const std::string &bytes)
{
    // Both numbers are stored low byte first. For 1024 bytes, 0x0400, the header is 00 00 04 FF
    // FB.
    const auto n = static_cast<std::uint16_t>(bytes.size());
    const auto inverse = static_cast<std::uint16_t>(~n);
    std::vector<unsigned char> b(kStoredBlockHeader + bytes.size());
    b[0] = 0x00; // not the last block, stored
    b[1] = static_cast<unsigned char>(n);
    b[2] = static_cast<unsigned char>(n >> 8);
    b[3] = static_cast<unsigned char>(inverse);
    b[4] = static_cast<unsigned char>(inverse >> 8);
    std::memcpy(b.data() + kStoredBlockHeader, bytes.data(), bytes.size());
    return b;
}

// Adds what the sheet's stream takes in, piece after piece.
struct StreamTotals
{
    std::uint32_t crc = 0;
    std::uint64_t xmlBytes = 0;
    std::uint64_t deflatedBytes = 0;

    void add(std::uint32_t pieceCrc, std::uint64_t pieceXml, std::uint64_t pieceDeflated)
    {
        // Joins two checksums without the data; it needs the length of the second part, and the
        // parts must come in stream order. The starting value 0 is the checksum of no bytes, so
        // the first piece needs no special case.
        crc = static_cast<std::uint32_t>(crc32_combine64(crc, pieceCrc, static_cast<z_off64_t>(pieceXml)));
        xmlBytes += pieceXml;
        deflatedBytes += pieceDeflated;
    }
};

std::string nowUtc()
{
    // For a UTC time the ISO format ends in Z, which makes it the W3C date-time that the document
    // properties need.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

} // namespace

void WorkbookWriter::Count::add(qint64 row, qint64 column, qint64 howMany)
{
    // Only the first call sets the position, so calls must come in row order for it to be the
    // first cell concerned.
    if (number == 0) {
        firstRow = row;
        firstColumn = column;
    }
    number += howMany;
}

void WorkbookWriter::Count::merge(const Count &later)
{
    // An empty count is skipped, as its unset position would otherwise be taken for the first one.
    // Merging 2 cells from row 5 into 1 cell at row 3 gives 3 cells, the first still at row 3.
    if (later.number)
        add(later.firstRow, later.firstColumn, later.number);
}

bool WorkbookWriter::Report::IsEmpty() const
{
    return cutCells.number == 0 && columnsPastEnd.number == 0 && rowsPastEnd.number == 0 &&
           repairedCells.number == 0 && refusedCells.number == 0;
}

void WorkbookWriter::Report::Merge(const Report &later)
{
    // later must cover rows after those already counted, because each count keeps its own first
    // position.
    cutCells.merge(later.cutCells);
    columnsPastEnd.merge(later.columnsPastEnd);
    rowsPastEnd.merge(later.rowsPastEnd);
    repairedCells.merge(later.repairedCells);
    refusedCells.merge(later.refusedCells);
}

QString WorkbookWriter::Report::Text() const
{
    // No findings give an empty string; otherwise there is one sentence for each kind that
    // occurred, with numbers grouped as the user's locale does.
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
    // firstRow counts from 0 and the sheet's row numbers from 1, hence the added 1. No cell is
    // named, since whole lines are missing.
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

QString WorkbookWriter::CellName(qint64 row, qint64 column)
{
    return QString::fromStdString(CellXml::CellName(row, column));
}

// Builds a shared_ptr with an empty owner: it points at csv but counts and deletes nothing, so csv
// must stay alive until this returns.
WorkbookWriter::Report WorkbookWriter::Write(const tqCSVIn &csv, const QString &destination, const Options &options)
{
    // The reader outlives the export; the source only borrows it.
    const CSVListSource rows(std::shared_ptr<const tqCSVIn>(std::shared_ptr<void>(), &csv));
    return Write(rows, csv.FirstLineHeader(), csv.Header, destination, options);
}

WorkbookWriter::Report WorkbookWriter::Write(const ListSource &rows, bool firstLineHeader, const QStringList &header,
                                             const QString &destination, const Options &options)
{
    // Unsuitable destinations are refused before any file is made. From here until Commit an
    // exception destroys file, which removes the unfinished workbook and leaves an existing one as
    // it was.
    const QString finalPath = resolveDestination(destination);
    WorkbookFile file(finalPath, destination, options.unnamedFile);

    Report report;
    // The archive's, the deflater's and memory failures become an IOException that names the
    // destination. Other exceptions, such as the one from CheckFolder, pass through unchanged.
    try {
        ZipArchive zip(file.Descriptor(), static_cast<std::uint64_t>(options.zip64Threshold));
        for (const WorkbookParts::Part &part : WorkbookParts::SmallParts(nowUtc()))
            zip.AddSmall(part.name, part.content);

        zip.BeginEntry(WorkbookParts::SheetPartName());
        // Keeps 5 + 1024 bytes free at the start of the sheet's data; headAt is where Patch fills
        // them in.
        const std::uint64_t headAt = zip.Reserve(kStoredBlockHeader + kHeadBytes);
        StreamTotals totals;
        Deflater deflater(options.compressor, options.compressionLevel);
        std::vector<unsigned char> deflated;
        // Ends the piece begun on deflated, writes it and adds it to the totals. Only the tail
        // passes true: a deflate stream has exactly one final block, and it must be the last.
        auto writeOwnPiece = [&](bool last) {
            deflater.End(last);
            zip.WriteData(deflated.data(), deflated.size());
            totals.add(deflater.Crc(), deflater.InBytes(), deflated.size());
        };

        // Starts from the header list even when that is not written as a row, so the widths cover
        // its columns too; an empty list gives -1.
        qint64 widest = header.size() - 1;
        qint64 headingCells = 0;
        if (firstLineHeader && !header.isEmpty()) {
            // fields only points into the byte arrays, so bytes has to live until the row is
            // formatted.
            std::vector<QByteArray> bytes;
            std::vector<std::string_view> fields;
            bytes.reserve(static_cast<size_t>(header.size()));
            for (const QString &h : header) {
                bytes.push_back(h.toUtf8());
                fields.emplace_back(bytes.back().constData(), static_cast<size_t>(bytes.back().size()));
            }
            XmlBuffer xml;
            deflated.clear();
            deflater.Begin(deflated);
            qint64 headingWidest = -1;
            SheetPieces::FormatRow(xml, deflater, 0, fields, WorkbookParts::kHeaderStyle, report, headingWidest);
            // FormatRow hands over the buffer only when it grows large, so the rest is fed here.
            deflater.Feed(xml.data(), xml.size());
            writeOwnPiece(false);
            headingCells = std::min<qint64>(header.size(), kMaxColumns);
        }

        // Data starts in row 1; the lines the sheet has no rows for are left out.
        const qint64 lines = rows.RowCount();
        // Row 0 is kept for the heading even when there is none, which leaves kMaxRows - 1 rows
        // for data.
        const qint64 kept = std::min(lines, kMaxRows - 1);
        // If kMaxRows were 10, 12 lines would keep 9 in rows 1 to 9; 3 are left out, the first at
        // row 10, which Text shows as 11. The column is unused, hence -1.
        if (lines > kept)
            report.rowsPastEnd.add(kept + 1, -1, lines - kept);
        SheetPieces pieces(rows, kept, 1, options);
        pieces.Run([&](const SheetPieces::Piece &piece) {
            // Stops a long export soon after its folder is removed instead of at the commit; the
            // exception ends the workers through Run.
            file.CheckFolder();
            zip.WriteData(piece.deflated.data(), piece.deflated.size());
            // The checksum and XML length cover the whole piece and come with its last part, so
            // earlier parts add only their deflated size. Parts of 700 and 300 bytes add 1000
            // bytes but one checksum.
            if (piece.complete)
                totals.add(piece.crc, piece.xmlBytes, piece.deflated.size());
            else
                totals.deflatedBytes += piece.deflated.size();
        });
        report.Merge(pieces.Report());
        widest = std::max(widest, pieces.Widest());

        deflated.clear();
        deflater.Begin(deflated);
        deflater.Feed(kSheetTail, sizeof kSheetTail - 1);
        writeOwnPiece(true);

        // Fields past the last column may have been met but are not in the sheet, so the width is
        // limited. The dimension needs a real column even when none was met, hence the 0.
        const qint64 lastColumn = std::min(widest, kMaxColumns - 1);
        const qint64 lastCellColumn = std::max<qint64>(lastColumn, 0);
        const qint64 firstRow = headingCells > 0 ? 0 : 1;
        // Data starts in row 1, so the number of kept lines is also the index of the last row.
        // Without data the heading row is the last, and without either there is none.
        const qint64 lastRow = kept > 0 ? kept : (headingCells > 0 ? 0 : -1);
        const std::string head = sheetHead(firstRow, lastRow, lastCellColumn, lastColumn);
        const std::vector<unsigned char> block = storedBlock(head);
        zip.Patch(headAt, block.data(), block.size());
        // Taken over the 1024 bytes of XML only, as the block's 5 header bytes are not part of the
        // content. The opening comes first in the stream, so its checksum is the left operand
        // below.
        const std::uint32_t headCrc =
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(head.data()), static_cast<uInt>(head.size())));
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32_combine64(headCrc, totals.crc, static_cast<z_off64_t>(totals.xmlBytes)));
        zip.EndEntry(crc, block.size() + totals.deflatedBytes, head.size() + totals.xmlBytes);
        zip.Finish();
    } catch (const ZipArchive::WriteError &e) {
        failErrno(destination, e.err);
    } catch (const Deflater::Failure &e) {
        fail(destination, QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc &) {
        failErrno(destination, ENOMEM);
    }
    // Reached only with a finished archive; the ZipArchive is already destroyed, so nothing more
    // is written through the descriptor that Commit syncs and closes.
    file.Commit();
    return report;
}
