/*
 * Paints the rounded box afresh from the public fields at each paint event.
 */
#include "RoundRectangle.h"

#include "ColorWord.h"

#include <QPainter>

RoundRectangle::RoundRectangle(QWidget *parent)
    : QWidget(parent)
{
}

void RoundRectangle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal half = BorderWidth / 2.0;
    // The pen is centred on the outline: a border of 3 moves it in by 1.5, keeping the stroke
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    p.setBrush(ColorWord::ToColor(FillColor));
    if (BorderWidth > 0)
        p.setPen(QPen(ColorWord::ToColor(BorderColor), BorderWidth));
    else
        p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, OvalWidth / 2.0, OvalHeight / 2.0);
}
