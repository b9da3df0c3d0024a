#pragma once
// A drawing context in the manner the custom controls are written against: integer pixel
// coordinates, a current drawing colour and font, text drawn on a baseline. The paint code of a
// control talks only to this, so tests can hand it a recording context and check the numbers.
#include <QString>
#include <cstdint>

class Graphics
{
public:
    virtual ~Graphics();

    virtual int Width() const = 0;
    virtual int Height() const = 0;

    virtual void setTextFont(const QString &family) = 0;
    virtual void setTextSize(int pixelSize) = 0;
    virtual void setBold(bool on) = 0;
    virtual int TextAscent() const = 0;
    virtual int TextHeight() const = 0;
    virtual double StringWidth(const QString &text) const = 0;

    virtual void setForeColor(std::uint32_t colourWord) = 0;
    virtual void FillRect(int x, int y, int width, int height) = 0;
    // The outline lies inside the rectangle.
    virtual void DrawRect(int x, int y, int width, int height) = 0;
    virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
    // Draws text with its baseline at y. With condense on, a text wider than wrapWidth is
    // shortened to fit on one line; otherwise it wraps at wrapWidth (0: no wrapping).
    virtual void DrawString(const QString &text, int x, int y, int wrapWidth, bool condense) = 0;
};
