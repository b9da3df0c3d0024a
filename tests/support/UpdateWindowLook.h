#pragma once
// What the tests of the built program know of the update window's look: where its parts lie, and
// the heading that the tests' release notes carry in a colour that nothing else on their screens
// has. A look at the window counts only when it shows that heading: before its first paint a
// mapped window shows whatever lay beneath it (the main window, a black screen), then its own
// drawing with the notes still blank.
#include "Pixels.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

namespace UpdateWindowLook {

const QSize kSize(660, 419);
// In the window's own coordinates: the release notes, the progress bar and the message beside it,
// and the centres of the two buttons on the right.
const QRect kNotes(149, 107, 491, 213);
const QRect kProgressBar(20, 369, 117, 20);
const QRect kInstallMessage(149, 369, 334, 20);
const QPoint kOKButton(578, 379);
const QPoint kCancelButton(578, 347);

// The notes' heading, in a burnt orange.
inline QString Heading(const QString &text)
{
    return QStringLiteral("<h3 style=\"color:#d35400\">") + text + QStringLiteral("</h3>");
}

inline bool IsHeadingInk(QColor c)
{
    return c.red() > 170 && c.green() > 50 && c.green() < 120 && c.blue() < 50;
}

// A look at the whole window that shows its notes drawn, and so the window's own drawing.
inline bool ShowsNotes(const QImage &window)
{
    return !window.isNull() && window.size() == kSize && CountPixels(window.copy(kNotes), IsHeadingInk) > 100;
}

} // namespace UpdateWindowLook
