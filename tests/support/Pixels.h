#pragma once
// What a look at the screen shows, counted: the tests of the built program tell text, a cursor,
// a highlight or an empty area apart by their pixels.
#include <QColor>
#include <QCryptographicHash>
#include <QImage>

#include <functional>

using PixelTest = std::function<bool(QColor)>;

inline int CountPixels(const QImage &image, const PixelTest &test)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixelColor(x, y));
    return n;
}

// Columns of the image with a pixel that passes test: text fills many, a text cursor one.
inline int Columns(const QImage &image, const PixelTest &test)
{
    int n = 0;
    for (int x = 0; x < image.width(); ++x) {
        bool marked = false;
        for (int y = 0; y < image.height() && !marked; ++y)
            marked = test(image.pixelColor(x, y));
        n += marked;
    }
    return n;
}

inline bool IsDark(QColor c)
{
    return c.red() < 110 && c.green() < 110 && c.blue() < 110;
}

// Text, or the selection's highlight behind it.
inline bool IsInk(QColor c)
{
    return c.lightness() < 200;
}

// Nothing drawn there: every pixel is the colour of the first (a hidden control, a blank area).
inline bool IsPlain(const QImage &image)
{
    if (image.isNull())
        return false;
    const QColor first = image.pixelColor(0, 0);
    return CountPixels(image, [first](QColor c) { return c != first; }) == 0;
}

// What an area of a look shows, as a digest to compare with another look's.
inline QByteArray Digest(const QImage &look, const QRect &area)
{
    const QImage part = look.copy(area);
    return QCryptographicHash::hash(QByteArrayView(part.constBits(), part.sizeInBytes()), QCryptographicHash::Sha1);
}
