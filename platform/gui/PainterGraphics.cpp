/*
 * Draws text, lines and rectangles through a borrowed QPainter, with its own copy of the font and
 * one current colour. The font setters change the copy and then pass it to the painter through
 * applyFont, while the measuring methods read the copy alone. The colour reaches the painter only
 * as something is drawn, and pen changes are undone by save and restore.
 */
#include "PainterGraphics.h"

#include "ColorWord.h"

#include <QFontMetrics>
#include <QTextOption>

PainterGraphics::PainterGraphics(QPainter &painter, int width, int height)
    : p(painter), mWidth(width), mHeight(height), font(painter.font()), fore(Qt::black)
{
}

void PainterGraphics::setTextFont(const QString &family)
{
    // A family the machine lacks falls back to the system's sans font.
    if (family.isEmpty())
        return;
    font.setFamilies({family});
    font.setStyleHint(QFont::SansSerif);
    applyFont();
}

void PainterGraphics::setTextSize(int pixelSize)
{
    // Zero or a negative size keeps the size set before.
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    applyFont();
}

void PainterGraphics::setBold(bool on)
{
    font.setBold(on);
    applyFont();
}

void PainterGraphics::applyFont()
{
    p.setFont(font);
}

int PainterGraphics::TextAscent() const
{
    return QFontMetrics(font).ascent();
}

int PainterGraphics::TextHeight() const
{
    return QFontMetrics(font).height();
}

double PainterGraphics::StringWidth(const QString &text) const
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

void PainterGraphics::setForeColor(std::uint32_t colourWord)
{
    fore = ColorWord::ToColor(colourWord);
}

void PainterGraphics::FillRect(int x, int y, int width, int height)
{
    p.fillRect(x, y, width, height, fore);
}

void PainterGraphics::DrawRect(int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(fore, 0));
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the size given to drawRect: a width of 10
    // passes 9 and covers x to x + 9.
    p.drawRect(x, y, width - 1, height - 1);
    p.restore();
}

void PainterGraphics::DrawLine(int x1, int y1, int x2, int y2)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(fore, 0));
    p.drawLine(x1, y1, x2, y2);
    p.restore();
}

void PainterGraphics::DrawString(const QString &text, int x, int y, int wrapWidth, bool condense)
{
    p.save();
    p.setPen(fore);
    if (condense && wrapWidth > 0) {
        const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, wrapWidth);
        p.drawText(QPoint(x, y), shown);
    } else if (wrapWidth > 0) {
        const QFontMetrics fm(font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        // y is the baseline but a rectangle starts at its top: with y 20 and an ascent of 12 it
        // starts at 8. The huge height leaves room for the wrapped lines.
        p.drawText(QRectF(x, y - fm.ascent(), wrapWidth, 1e6), text, option);
    } else {
        p.drawText(QPoint(x, y), text);
    }
    p.restore();
}
