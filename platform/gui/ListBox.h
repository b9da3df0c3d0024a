#pragma once
// A list box over QTableView: a fixed row height, an optional heading row, no copy of the data
// (the rows come from a ListSource), and column widths given as text, one entry per column
// separated by ",": "0" hides the column, "25%" takes that share of the list's width, a plain
// number is pixels, and "*" (or an empty or missing entry) shares what the others leave.
#include "ListSource.h"

#include <QStringList>
#include <QTableView>

#include <memory>

class ListBoxModel;

class ListBox : public QTableView
{
    Q_OBJECT
public:
    explicit ListBox(QWidget *parent = nullptr);

    void DeleteAllRows();
    void setSource(std::shared_ptr<const ListSource> source);
    std::shared_ptr<const ListSource> Source() const;
    qint64 ListCount() const;

    int ColumnCount() const;
    void setColumnCount(int count);

    bool HasHeading() const;
    void setHasHeading(bool on);
    // Heading i belongs to column i.
    QStringList Headings() const;
    void setHeadings(const QStringList &headings);

    QString ColumnWidths() const { return mColumnWidths; }
    void setColumnWidths(const QString &text);

    int DefaultRowHeight() const;
    void setDefaultRowHeight(int height);

    // The text shown in a cell; "" outside the rows or the row's fields.
    QString Cell(qint64 row, int column) const;

    // The pixel widths that the column-width text gives n columns in the given width; a hidden
    // column gets -1. Each shown column first gets padding (a cell's margins), and percentages
    // share out the rest, so that a share that holds a text also holds its margins.
    static QList<int> WidthsFor(const QString &text, int columns, int available, int padding = 0);

    // The margins of a cell (and of a heading, when shown) beside its text, in pixels.
    int CellPadding() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyColumnWidths();

    ListBoxModel *rows;
    QString mColumnWidths;
};
