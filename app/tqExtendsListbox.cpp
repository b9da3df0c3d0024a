#include "tqExtendsListbox.h"

#include "FontMeasurer.h"
#include "ListBox.h"

#include <cmath>
#include <optional>

namespace tqExtendsListbox {

namespace {

// The cells' pass, for the measurer's own type so that the list's own measurer is called
// directly for each of the millions of cells.
template<typename Measurer>
void measureCells(const ListSource &source, int n, Measurer &measurer, std::vector<qint64> &widths)
{
    std::vector<std::string_view> cells;
    std::string scratch;
    const qint64 rows = source.RowCount();
    for (qint64 r = 0; r < rows; ++r) {
        source.RowUtf8(r, cells, scratch);
        const size_t m = std::min(cells.size(), static_cast<size_t>(n));
        for (size_t c = 0; c < m; ++c) {
            if (cells[c].empty())
                continue;
            const auto w = static_cast<qint64>(measurer.StringWidth(cells[c]));
            if (w > widths[c])
                widths[c] = w;
        }
    }
}

} // namespace

void ResizeAlways(ListBox &list, TextMeasurer *measurer)
{
    std::optional<FontMeasurer> own;
    if (!measurer) {
        own.emplace(list.font());
        measurer = &*own;
    }
    const bool listBold = list.font().bold();
    const int n = list.ColumnCount();
    if (n <= 0)
        return;
    std::vector<qint64> widths(static_cast<size_t>(n), 0);

    // Headings by position: a heading is one text, whatever it holds.
    const QStringList headings = list.HasHeading() ? list.Headings() : QStringList();
    measurer->setBold(true);
    for (int i = 0; i < n && i < headings.size(); ++i) {
        const QByteArray text = headings.at(i).toUtf8();
        const auto w = static_cast<qint64>(measurer->StringWidth(std::string_view(text.constData(), static_cast<size_t>(text.size()))));
        widths[static_cast<size_t>(i)] = std::max(widths[static_cast<size_t>(i)], w);
    }
    measurer->setBold(listBold);

    if (const auto source = list.Source()) {
        if (own)
            measureCells(*source, n, *own, widths);
        else
            measureCells(*source, n, *measurer, widths);
    }

    // The widths are of this file alone: an earlier file's empty columns hide nothing here.
    qint64 total = 0;
    for (const qint64 w : widths)
        total += w;
    QString text;
    for (int i = 0; i + 1 < n; ++i) {
        const qint64 w = widths[static_cast<size_t>(i)];
        if (w == 0) {
            text += QLatin1String("0,");
            continue;
        }
        const double pct = static_cast<double>(w) / static_cast<double>(total) * 100.0;
        text += QString::number(pct, 'g', QLocale::FloatingPointShortest) + QLatin1String("%,");
    }
    text += QLatin1Char('*');
    list.setColumnWidths(text);
    list.viewport()->update();
}

} // namespace tqExtendsListbox
