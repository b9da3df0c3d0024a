#include "ListBoxModel.h"

#include "CellText.h"

#include <limits>

namespace {

// A cell shows at most this much of its text, cut at a character and marked with an ellipsis:
// no column is that wide, and laying out megabytes of text at every paint would stall the list.
// Its tip shows less; a tip is read, not scanned.
constexpr size_t kShownBytes = 32768;
constexpr size_t kTipBytes = 4096;

// The first limit bytes of v, not splitting a character.
std::string_view head(std::string_view v, size_t limit)
{
    if (v.size() <= limit)
        return v;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80)
        --end;
    return v.substr(0, end);
}

} // namespace

ListBoxModel::ListBoxModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int ListBoxModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !mSource)
        return 0;
    return static_cast<int>(qMin<qint64>(mSource->RowCount(), std::numeric_limits<int>::max()));
}

int ListBoxModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

const std::vector<std::string_view> &ListBoxModel::rowCells(qint64 row) const
{
    if (row != cachedRow) {
        mSource->RowUtf8(row, cachedCells, cachedScratch);
        cachedRow = row;
    }
    return cachedCells;
}

QString ListBoxModel::Cell(qint64 row, int column) const
{
    if (!mSource || row < 0 || row >= mSource->RowCount() || column < 0)
        return {};
    const auto &cells = rowCells(row);
    if (static_cast<size_t>(column) >= cells.size())
        return {};
    return CellText::Display(cells[static_cast<size_t>(column)]);
}

QVariant ListBoxModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    if (!mSource || index.row() >= mSource->RowCount())
        return {};
    const auto &cells = rowCells(index.row());
    if (static_cast<size_t>(index.column()) >= cells.size())
        return {};
    const std::string_view v = cells[static_cast<size_t>(index.column())];
    if (role == Qt::DisplayRole) {
        const std::string_view part = head(v, kShownBytes);
        QString text = CellText::Display(part);
        if (part.size() < v.size())
            text += QChar(0x2026);
        return text;
    }
    // A field with line ends shows one line; its tip shows them all.
    if (v.find('\n') == std::string_view::npos)
        return {};
    const std::string_view part = head(v, kTipBytes);
    QString tip = QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size()));
    if (part.size() < v.size())
        tip += QChar(0x2026);
    return tip;
}

QVariant ListBoxModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section < 0 || section >= headings.size())
        return QString();
    return headings.at(section);
}

void ListBoxModel::setSource(std::shared_ptr<const ListSource> source)
{
    beginResetModel();
    mSource = std::move(source);
    cachedRow = -1;
    cachedCells.clear();
    cachedScratch.clear();
    endResetModel();
}

void ListBoxModel::setColumns(int count)
{
    count = qMax(0, count);
    if (count == columns)
        return;
    beginResetModel();
    columns = count;
    endResetModel();
}

void ListBoxModel::setHeadings(const QStringList &list)
{
    headings = list;
    if (columns > 0)
        emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
}
