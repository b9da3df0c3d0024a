#pragma once
// The download's progress as the update window shows it: the totals the socket reports, scaled
// down as the window keeps them, and those figures placed on a progress bar's int range.
#include <QtGlobal>

namespace Ovra {

class DownloadProgress
{
public:
    // A total above 1000 is divided, with the received count, by total / 1000 (integer division),
    // so the kept maximum lies between 1000 and 1999; 1000 or less stays as it is.
    static void Scale(qint64 &received, qint64 &total);

    // What a bar shows for a kept maximum and value: a maximum of 0 or less is a busy bar (0, 0);
    // otherwise the figures, brought into int range without overflow, the value kept within
    // 0 and the maximum (a server may send more than it announced).
    struct Bar
    {
        int Maximum = 0;
        int Value = 0;
    };
    static Bar OnBar(qint64 maximum, qint64 value);
};

} // namespace Ovra
