#include "ListBoxModel.h"

#include "CellText.h"

#include <limits>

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
    if (role == Qt::DisplayRole)
        return Cell(index.row(), index.column());
    if (role == Qt::ToolTipRole) {
        // A field with line ends shows one line; its tip shows them all.
        if (!mSource || index.row() >= mSource->RowCount())
            return {};
        const auto &cells = rowCells(index.row());
        if (static_cast<size_t>(index.column()) >= cells.size())
            return {};
        const std::string_view v = cells[static_cast<size_t>(index.column())];
        if (v.find('\n') == std::string_view::npos)
            return {};
        return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    }
    return {};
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
