#pragma once
// The table model behind ListBox: rows come from a ListSource as they are drawn, so nothing is
// copied per cell. The last row asked for is kept split, since a view asks for its cells one
// after another.
#include "ListSource.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>

class ListBoxModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit ListBoxModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setSource(std::shared_ptr<const ListSource> source);
    const std::shared_ptr<const ListSource> &Source() const { return mSource; }
    void setColumns(int count);
    int Columns() const { return columns; }
    void setHeadings(const QStringList &headings);
    const QStringList &Headings() const { return headings; }

    // The cell's text as shown; "" outside the rows or the row's fields.
    QString Cell(qint64 row, int column) const;

private:
    const std::vector<std::string_view> &rowCells(qint64 row) const;

    std::shared_ptr<const ListSource> mSource;
    int columns = 1;
    QStringList headings;

    mutable qint64 cachedRow = -1;
    mutable std::vector<std::string_view> cachedCells;
    mutable std::string cachedScratch;
};
