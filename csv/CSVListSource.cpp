/*
 * Checks each row number before asking the shared CSV reader; a null reader counts as zero rows,
 * and an out-of-range row leaves cells empty.
 */
#include "CSVListSource.h"

#include "tqCSVIn.h"

CSVListSource::CSVListSource(std::shared_ptr<const tqCSVIn> r)
    : reader(std::move(r))
{
}

qint64 CSVListSource::RowCount() const
{
    return reader ? reader->NumberLines() : 0;
}

void CSVListSource::RowUtf8(qint64 row, std::vector<std::string_view> &cells, std::string &scratch) const
{
    cells.clear();
    if (!reader || row < 0 || row >= reader->NumberLines())
        return;
    reader->FieldsUtf8(row, cells, scratch);
}
