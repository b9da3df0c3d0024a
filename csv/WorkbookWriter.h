#pragma once
// Writes rows into one .xlsx workbook: one worksheet, every field a text cell, the headings bold on
// a pale yellow background. Needs no window, so tests and benchmarks call it directly.
//
// The sheet is formatted and compressed in parallel pieces and written as it is made. The
// workbook goes into a file that takes the destination's place only once it is complete: a failed
// or killed export leaves no partial file and keeps what stood there before. Cells that do not fit
// into a worksheet do not stop the export; they are counted in the report.
#include <QString>
#include <QStringList>
#include <QtGlobal>

class ListSource;
class tqCSVIn;

class WorkbookWriter
{
public:
    static constexpr qint64 kMaxCellCharacters = 32767;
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
    static Report Write(const tqCSVIn &csv, const QString &destination);

    // The same for any rows: headings (written in row 0 when firstLineHeader is set; their count
    // takes part in the column widths either way) over the data rows. rows is read from several
    // threads at once while the export runs.
    static Report Write(const ListSource &rows, bool firstLineHeader, const QStringList &header,
                        const QString &destination);

    // The size (of an entry, an offset or the directory) from which the archive uses zip64. Tests
    // lower it to see the switch work on a small sheet.
    static void setZip64Threshold(qint64 bytes);

    // Worker threads for the sheet; 0 (the default) takes one a core, up to a cap.
    static void setThreadCount(int threads);

    // The spreadsheet name of a cell, such as "C5", from 0-based row and column.
    static QString CellName(qint64 row, qint64 column);
};
