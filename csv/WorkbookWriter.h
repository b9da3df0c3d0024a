#pragma once
// Writes rows into one .xlsx workbook: one worksheet, every field a text cell, the headings bold on
// a pale yellow background. Needs no window, so tests and benchmarks call it directly.
//
// The sheet is formatted and compressed in parallel pieces and written as it is made. The
// workbook goes into a file that takes the destination's place only once it is complete: a failed
// or killed export leaves no partial file and keeps what stood there before. Cells that do not fit
// into a worksheet do not stop the export; they are counted in the report.
#include "CellXml.h"
#include "Deflater.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

class ListSource;
class tqCSVIn;

// How the writer goes about its work; the program writes with the defaults, tests and benchmarks
// change them to reach each path. Known as WorkbookWriter::Options; it stands outside the class
// so that its defaults can serve as Write's default argument.
struct WorkbookWriterOptions
{
    // Worker threads for the sheet; 0 takes one a core, up to a cap.
    int threads = 0;
    // The size (of an entry, an offset or the directory) from which the archive uses zip64: an
    // entry or offset of 4 GiB or more needs it. Tests lower it to see the switch work on a small
    // sheet.
    qint64 zip64Threshold = 0xFFFFFFFFLL;
    // The sheet's compressor and its level (zlib 1-9, ISA-L 0-3). Chosen by measurement
    // (bench/bench_export): on the sheet's XML, ISA-L's level 1 is about three times as fast as
    // zlib's level 3 and compresses better; zlib's faster levels give a workbook more than a
    // quarter larger than a level-6 one.
    Deflater::Engine compressor = Deflater::Engine::Isal;
    int compressionLevel = 1;
    // Whether the workbook may grow in a file without a name where the file system allows it;
    // tests turn it off to see the named file's path work.
    bool unnamedFile = true;
};

class WorkbookWriter
{
public:
    using Options = WorkbookWriterOptions;

    static constexpr qint64 kMaxCellCharacters = CellXml::kMaxCharacters;
    static constexpr qint64 kMaxRows = 1048576;
    static constexpr qint64 kMaxColumns = 16384;

    // One kind of cell the workbook could not take as it was: how many, and the first one
    // (0-based row and column of the sheet; -1 while there is none).
    struct Count
    {
        qint64 number = 0;
        qint64 firstRow = -1;
        qint64 firstColumn = -1;

        void add(qint64 row, qint64 column, qint64 howMany = 1);
        // Adds the counts of a later part of the sheet.
        void merge(const Count &later);
    };

    // What was left out or changed. All counts are zero after a faithful export.
    struct Report
    {
        Count cutCells;        // longer than a cell holds, cut to kMaxCellCharacters
        Count columnsPastEnd;  // cells beyond the last column, left out
        Count rowsPastEnd;     // data lines beyond the last row, left out (firstColumn stays -1)
        Count repairedCells;   // held bytes that are not UTF-8, each replaced with U+FFFD
        Count refusedCells;    // refused by the writer for any other reason, left out

        bool IsEmpty() const;
        // The text for the user, one sentence a kind; "" when IsEmpty().
        QString Text() const;
        void Merge(const Report &later);
    };

    // Writes the workbook for csv to destination exactly as named (no extension is added).
    // Throws IOException with the reason when no complete workbook could be written; the
    // destination is then as it was.
    static Report Write(const tqCSVIn &csv, const QString &destination, const Options &options = Options());

    // The same for any rows: headings (written in row 0 when firstLineHeader is set; their count
    // takes part in the column widths either way) over the data rows. rows is read from several
    // threads at once while the export runs.
    static Report Write(const ListSource &rows, bool firstLineHeader, const QStringList &header,
                        const QString &destination, const Options &options = Options());

    // The spreadsheet name of a cell, such as "C5", from 0-based row and column.
    static QString CellName(qint64 row, qint64 column);
};
