#pragma once
// Formats a sheet's data rows into XML and deflates them on a pool of worker threads, in pieces of
// a few thousand rows, and hands the pieces back in order on the calling thread. At most a few
// pieces a worker are held at a time, so memory stays bounded whatever the number of rows.
// The workers read the rows through the ListSource and touch nothing else.
#include "OrderedWorkQueue.h"
#include "WorkbookWriter.h"
#include "XmlBuffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class ListSource;

class SheetPieces
{
public:
    // A piece comes in one part, or in several when it is much longer than its rows' sample
    // suggested; crc and xmlBytes come with the last part (complete) and are 0 before it.
    struct Piece
    {
        const std::vector<unsigned char> &deflated;
        std::uint32_t crc;      // of the piece's XML
        std::uint64_t xmlBytes; // length of the piece's XML
        bool complete;
    };
    using Sink = std::function<void(const Piece &)>;

    // Rows 0 .. lines - 1 of rows become sheet rows firstRow ..; the options' thread count and
    // compressor apply.
    SheetPieces(const ListSource &rows, qint64 lines, qint64 firstRow, const WorkbookWriter::Options &options);

    // Runs the workers and calls sink with every piece, and every part of a piece, in row order.
    // An exception from sink or from a worker stops all workers and is passed on once they have
    // ended.
    void Run(const Sink &sink);

    // After Run: the widest column index met (-1 for none) and what was cut, repaired or left out.
    qint64 Widest() const { return widest; }
    const WorkbookWriter::Report &Report() const { return report; }

    // The XML of one row, appended to xml; the deflater takes what the buffer holds whenever it
    // grows large, so a row of huge fields does not pile up in memory. Used for the heading row too.
    static void FormatRow(XmlBuffer &xml, Deflater &deflater, qint64 row, const std::vector<std::string_view> &fields,
                          int style, WorkbookWriter::Report &report, qint64 &widest);

    static int AutomaticThreads();

private:
    // A piece's output until it is delivered.
    struct Slot
    {
        std::vector<unsigned char> deflated;
        std::uint32_t crc = 0;
        std::uint64_t xmlBytes = 0;
        qint64 widest = -1;
        WorkbookWriter::Report report;
    };
    // What a worker keeps from piece to piece.
    struct Tools
    {
        Tools(Deflater::Engine engine, int level) : deflater(engine, level) {}
        Deflater deflater;
        XmlBuffer xml;
        std::vector<std::string_view> fields;
        std::string scratch;
    };

    qint64 linesPerPiece(double &lineBytes) const;
    void makePiece(Tools &tools, Slot &slot, qint64 begin, qint64 end, size_t share, OrderedWorkQueue::Job &job,
                   const Sink &sink) const;

    const ListSource &rows;
    qint64 lines;
    qint64 firstRow;
    int threads;
    Deflater::Engine compressor;
    int compressionLevel;
    qint64 widest = -1;
    WorkbookWriter::Report report;
};
