#include "SheetPieces.h"

#include "CellXml.h"
#include "Deflater.h"
#include "ListSource.h"
#include "WorkbookParts.h"
#include "XmlBuffer.h"

#include <algorithm>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>

namespace {

// XML a piece aims at: large enough that splitting the stream costs little compression, small
// enough that the work spreads evenly and the pieces in flight stay small.
constexpr double kPieceXmlBytes = 2.0 * 1024 * 1024;
constexpr qint64 kMinPieceLines = 1;
// XML of the pieces held at once, finished or being made: it bounds the memory of a file of huge
// fields, where one piece is a line or two; ordinary files stay far below it.
constexpr double kMaxXmlInFlight = 96.0 * 1024 * 1024;
constexpr qint64 kMaxPieceLines = 65536;
constexpr qint64 kSampleLines = 64;
// The XML buffer is handed to the deflater from this size on, even within a row.
constexpr std::size_t kFeedBytes = 1u << 20;
constexpr int kMaxThreads = 16;
// Pieces held at once, finished or being made, for each worker.
constexpr int kPiecesPerWorker = 3;

const std::vector<std::string> &columnNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n(static_cast<size_t>(WorkbookWriter::kMaxColumns));
        for (qint64 col = 0; col < WorkbookWriter::kMaxColumns; ++col)
            n[static_cast<size_t>(col)] = CellXml::ColumnName(col);
        return n;
    }();
    return names;
}

} // namespace

SheetPieces::SheetPieces(const ListSource &rows, qint64 lines, qint64 firstRow, const WorkbookWriter::Options &options)
    : rows(rows), lines(lines), firstRow(firstRow), threads(options.threads > 0 ? options.threads : AutomaticThreads()),
      compressor(options.compressor), compressionLevel(options.compressionLevel)
{
}

int SheetPieces::AutomaticThreads()
{
    cpu_set_t set;
    int cores = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    if (cores <= 0)
        cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxThreads);
}

void SheetPieces::FormatRow(XmlBuffer &xml, Deflater &deflater, qint64 row, const std::vector<std::string_view> &fields,
                            int style, WorkbookWriter::Report &report, qint64 &widest)
{
    const qint64 count = static_cast<qint64>(fields.size());
    widest = std::max(widest, count - 1);
    const qint64 kept = std::min(count, WorkbookWriter::kMaxColumns);
    char rowText[XmlBuffer::kDecimalDigits];
    const std::string_view rowNumber(rowText, XmlBuffer::formatDecimal(static_cast<unsigned long long>(row + 1), rowText));
    char styleText[XmlBuffer::kDecimalDigits];
    const std::string_view styleAttr(styleText, XmlBuffer::formatDecimal(static_cast<unsigned long long>(style), styleText));
    const std::vector<std::string> &names = columnNames();

    xml.append("<row r=\"");
    xml.append(rowNumber);
    xml.append("\">");
    for (qint64 j = 0; j < kept; ++j) {
        const std::string_view field = fields[static_cast<size_t>(j)];
        xml.append("<c r=\"");
        xml.append(names[static_cast<size_t>(j)]);
        xml.append(rowNumber);
        xml.append("\" s=\"");
        xml.append(styleAttr);
        if (field.empty()) {
            xml.append("\"/>");
            continue;
        }
        xml.append("\" t=\"inlineStr\">");
        const int changes = CellXml::AppendInlineString(xml, field);
        if (changes & CellXml::Cut)
            report.cutCells.add(row, j);
        if (changes & CellXml::Repaired)
            report.repairedCells.add(row, j);
        xml.append("</c>");
        if (xml.size() >= kFeedBytes) {
            deflater.Feed(xml.data(), xml.size());
            xml.clear();
        }
    }
    xml.append("</row>");
    if (count > kept)
        report.columnsPastEnd.add(row, WorkbookWriter::kMaxColumns, count - kept);
}

// The pieces' length in lines, from a sample of lines spread over the file. It depends on the
// data only, so the same file always gives the same workbook.
qint64 SheetPieces::linesPerPiece(double &lineBytes) const
{
    std::vector<std::string_view> fields;
    std::string scratch;
    const qint64 samples = std::min(lines, kSampleLines);
    double bytes = 0;
    for (qint64 k = 0; k < samples; ++k) {
        rows.RowUtf8(k * lines / samples, fields, scratch);
        bytes += 16;
        for (const std::string_view f : fields)
            // A cell's markup, and its text up to what a cell holds.
            bytes += static_cast<double>(std::min<size_t>(f.size(), 3 * CellXml::kMaxCharacters)) + 40;
    }
    const double perLine = std::max(1.0, bytes / static_cast<double>(std::max<qint64>(samples, 1)));
    lineBytes = perLine;
    return std::clamp<qint64>(static_cast<qint64>(kPieceXmlBytes / perLine), kMinPieceLines, kMaxPieceLines);
}

void SheetPieces::Run(const Sink &sink)
{
    if (lines <= 0)
        return;
    double lineBytes = 0;
    const qint64 pieceLines = linesPerPiece(lineBytes);
    const qint64 pieceCount = (lines + pieceLines - 1) / pieceLines;
    const qint64 piecesAllowed =
        std::max<qint64>(2, static_cast<qint64>(kMaxXmlInFlight / (lineBytes * static_cast<double>(pieceLines))));
    const int workers = static_cast<int>(std::max<qint64>(1, std::min({qint64(threads), pieceCount, piecesAllowed - 1})));
    const size_t window = static_cast<size_t>(std::clamp<qint64>(piecesAllowed, workers + 1, workers * kPiecesPerWorker));
    // A piece's compressed bytes past this are handed over before the piece is complete: the rows'
    // length comes from a sample, and a run of long lines the sample missed would otherwise be
    // held whole in every slot it falls into.
    const size_t share = static_cast<size_t>(kMaxXmlInFlight / static_cast<double>(window));

    // One worker makes each piece after the last one is written: one slot serves them all.
    OrderedWorkQueue queue(workers, workers == 1 ? 1 : window);
    std::vector<Slot> ring(queue.Window());
    std::vector<std::unique_ptr<Tools>> tools;
    for (int w = 0; w < workers; ++w)
        tools.push_back(std::make_unique<Tools>(compressor, compressionLevel));

    queue.Run(
        static_cast<size_t>(pieceCount),
        [&](OrderedWorkQueue::Job &job) {
            const qint64 begin = static_cast<qint64>(job.Index()) * pieceLines;
            makePiece(*tools[static_cast<size_t>(job.Worker())], ring[job.Index() % ring.size()], begin,
                      std::min(lines, begin + pieceLines), share, job, sink);
        },
        [&](size_t index) {
            const Slot &slot = ring[index % ring.size()];
            sink(Piece{slot.deflated, slot.crc, slot.xmlBytes, true});
            widest = std::max(widest, slot.widest);
            report.Merge(slot.report);
        });
}

// Formats and deflates lines begin .. end - 1 into slot.
void SheetPieces::makePiece(Tools &tools, Slot &slot, qint64 begin, qint64 end, size_t share,
                            OrderedWorkQueue::Job &job, const Sink &sink) const
{
    slot.deflated.clear();
    slot.report = {};
    slot.widest = -1;
    tools.deflater.Begin(slot.deflated);
    tools.xml.clear();
    for (qint64 line = begin; line < end; ++line) {
        rows.RowUtf8(line, tools.fields, tools.scratch);
        FormatRow(tools.xml, tools.deflater, firstRow + line, tools.fields, WorkbookParts::kTextStyle, slot.report,
                  slot.widest);
        if (slot.deflated.size() >= share)
            // The slot's vector, emptied, stays the one the deflater appends to.
            job.HandOverEarly([&sink, part = std::exchange(slot.deflated, {})] { sink(Piece{part, 0, 0, false}); });
    }
    tools.deflater.Feed(tools.xml.data(), tools.xml.size());
    tools.deflater.End(false);
    slot.crc = tools.deflater.Crc();
    slot.xmlBytes = tools.deflater.InBytes();
}
