#pragma once
// Rows read on demand from the data's owner (the list box shows them, the workbook writer writes
// them); whoever reads keeps no copy.
#include <QtGlobal>

#include <string>
#include <string_view>
#include <vector>

class ListSource
{
public:
    virtual ~ListSource();

    virtual qint64 RowCount() const = 0;
    // The texts of one row as UTF-8. The views stay valid until the next call with the same
    // scratch; row lies in 0 .. RowCount() - 1.
    virtual void RowUtf8(qint64 row, std::vector<std::string_view> &cells, std::string &scratch) const = 0;
};
