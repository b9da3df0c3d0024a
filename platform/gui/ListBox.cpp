#include "ListBox.h"

#include "ListBoxModel.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QStringTokenizer>
#include <QStyle>

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// A finite decimal number such as the sizing writes ("12.5", "1e-05"), blanks around it allowed.
// QString::toDouble would do, but at a cost that shows in a list of a million columns.
std::optional<double> number(QStringView text)
{
    text = text.trimmed();
    char digits[64];
    if (text.isEmpty() || text.size() >= qsizetype(sizeof digits))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c > 127)
            return std::nullopt;
        digits[i] = static_cast<char>(c);
    }
    const char *begin = digits;
    const char *end = digits + text.size();
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

ListBox::ListBox(QWidget *parent)
    : QTableView(parent), rows(new ListBoxModel(this))
{
    setModel(rows);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    // Tab leaves the list for the next control, as in any other list box, instead of moving
    // from cell to cell.
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setShowGrid(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    setDefaultRowHeight(20);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->hide();
    connect(rows, &QAbstractItemModel::modelReset, this, &ListBox::applyColumnWidths);
}

void ListBox::DeleteAllRows()
{
    rows->setSource(nullptr);
}

void ListBox::setSource(std::shared_ptr<const ListSource> source)
{
    rows->setSource(std::move(source));
}

std::shared_ptr<const ListSource> ListBox::Source() const
{
    return rows->Source();
}

qint64 ListBox::ListCount() const
{
    return rows->Source() ? rows->Source()->RowCount() : 0;
}

int ListBox::ColumnCount() const
{
    return rows->Columns();
}

void ListBox::setColumnCount(int count)
{
    rows->setColumns(count);
    applyColumnWidths();
}

bool ListBox::HasHeading() const
{
    return !horizontalHeader()->isHidden();
}

void ListBox::setHasHeading(bool on)
{
    horizontalHeader()->setVisible(on);
}

QStringList ListBox::Headings() const
{
    return rows->Headings();
}

void ListBox::setHeadings(const QStringList &headings)
{
    rows->setHeadings(headings);
}

void ListBox::setColumnWidths(const QString &text)
{
    mColumnWidths = text;
    applyColumnWidths();
}

int ListBox::DefaultRowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

void ListBox::setDefaultRowHeight(int height)
{
    verticalHeader()->setDefaultSectionSize(height);
}

QString ListBox::Cell(qint64 row, int column) const
{
    return rows->Cell(row, column);
}

QList<int> ListBox::WidthsFor(const QString &text, int columns, int available, int padding)
{
    enum class Kind { Hidden, Fixed, Share };
    // Each column's entry, trimmed; "" where the text has none. Views into the text: a list of
    // a million columns would otherwise make a million strings.
    std::vector<QStringView> entries(static_cast<size_t>(qMax(0, columns)));
    size_t at = 0;
    for (const QStringView e : QStringTokenizer(text, u',')) {
        if (at == entries.size())
            break;
        entries[at++] = e.trimmed();
    }
    QList<int> widths(columns, 0);
    QList<Kind> kinds(columns, Kind::Share);
    long long used = 0;
    int shares = 0;
    int shown = 0;
    for (const QStringView e : entries)
        if (e != u"0")
            ++shown;
    const long long forShares = qMax<long long>(0, available - static_cast<long long>(shown) * padding);
    for (int i = 0; i < columns; ++i) {
        const QStringView e = entries[static_cast<size_t>(i)];
        if (e == u"0") {
            kinds[i] = Kind::Hidden;
            widths[i] = -1;
            continue;
        }
        if (e.endsWith(u'%')) {
            const std::optional<double> pct = number(e.chopped(1));
            if (pct && *pct >= 0) {
                kinds[i] = Kind::Fixed;
                const double share = std::min(std::floor(static_cast<double>(forShares) * *pct / 100.0), 1e9);
                widths[i] = padding + static_cast<int>(share);
            }
        } else if (!e.isEmpty() && e != u"*") {
            const std::optional<double> px = number(e);
            if (px && *px >= 0) {
                kinds[i] = Kind::Fixed;
                widths[i] = static_cast<int>(std::min(*px, 1e9));
            }
        }
        if (kinds[i] == Kind::Fixed)
            used += widths[i];
        else
            ++shares;
    }
    if (shares == 0)
        return widths;
    // The shares split what the others leave evenly; the last one also takes the remainder.
    const long long rest = qMax<long long>(0, available - used);
    const int total = shares;
    long long left = rest;
    for (int i = 0; i < columns; ++i) {
        if (kinds[i] != Kind::Share)
            continue;
        const long long w = --shares == 0 ? left : rest / total;
        widths[i] = static_cast<int>(w);
        left -= w;
    }
    return widths;
}

void ListBox::applyColumnWidths()
{
    const int n = rows->Columns();
    const QList<int> widths = WidthsFor(mColumnWidths, n, viewport()->width(), CellPadding());
    QHeaderView *header = horizontalHeader();
    // With its updates on, the header works out where each resized section now lies on screen,
    // which costs a pass over all the sections before it: a line of many fields would take time
    // in the square of its columns. Off, every section costs the same, and the view is redrawn
    // once. Turning them on again leaves them to a parent that has them off (a page panel
    // turning its page), which turns them on with its own.
    header->setUpdatesEnabled(false);
    for (int i = 0; i < n; ++i) {
        const bool hidden = widths[i] < 0;
        if (header->isSectionHidden(i) != hidden)
            header->setSectionHidden(i, hidden);
        if (!hidden)
            header->resizeSection(i, widths[i]);
    }
    header->setUpdatesEnabled(true);
    header->viewport()->update();
    viewport()->update();
}

int ListBox::CellPadding() const
{
    // The item text margin on both sides, the grid line, and one pixel for the fraction that
    // the sizing drops from a measured width.
    const int textMargin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    int padding = 2 * textMargin + (showGrid() ? 1 : 0) + 1;
    if (HasHeading())
        padding = qMax(padding, 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this) + 2);
    return padding;
}

void ListBox::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    applyColumnWidths();
}
