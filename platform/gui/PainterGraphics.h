/*
 * Binds the drawing interface to a painter owned by the caller. Font and colour are kept here
 * between calls, so a caller sets them first and then measures or draws.
 */
#pragma once
// Graphics on a QPainter (a widget's paint event, or an image for measuring).
#include "Graphics.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

class PainterGraphics final : public Graphics
{
public:
    PainterGraphics(QPainter &painter, int width, int height);

    // The size given at construction; it is not read from the painter and does not clip.
    int Width() const override { return mWidth; }
    int Height() const override { return mHeight; }

    void setTextFont(const QString &family) override;
    void setTextSize(int pixelSize) override;
    void setBold(bool on) override;
    int TextAscent() const override;
    int TextHeight() const override;
    double StringWidth(const QString &text) const override;

    void setForeColor(std::uint32_t colourWord) override;
    void FillRect(int x, int y, int width, int height) override;
    void DrawRect(int x, int y, int width, int height) override;
    void DrawLine(int x1, int y1, int x2, int y2) override;
    void DrawString(const QString &text, int x, int y, int wrapWidth, bool condense) override;

private:
    void applyFont();

    // Held by reference, so the painter must outlive this object.
    QPainter &p;
    int mWidth;
    int mHeight;
    QFont font;
    QColor fore;
};
