#pragma once
// Lets a list box show a reader's data lines without copying them; it keeps the reader alive for
// as long as the list shows it.
#include "ListSource.h"

#include <memory>

class tqCSVIn;

class CSVListSource final : public ListSource
{
public:
    explicit CSVListSource(std::shared_ptr<const tqCSVIn> reader);

    qint64 RowCount() const override;
    void RowUtf8(qint64 row, std::vector<std::string_view> &cells, std::string &scratch) const override;

    const std::shared_ptr<const tqCSVIn> &Reader() const { return reader; }

private:
    std::shared_ptr<const tqCSVIn> reader;
};
