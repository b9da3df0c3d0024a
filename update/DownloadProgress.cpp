/*
 * Reduces byte counts to small figures and fits them to a progress bar.
 */
#include "DownloadProgress.h"

#include <algorithm>
#include <climits>

namespace Ovra {

void DownloadProgress::Scale(qint64 &received, qint64 &total)
{
    if (total <= 1000)
        return;
    const qint64 d = total / 1000;
    total /= d;
    received /= d;
}

DownloadProgress::Bar DownloadProgress::OnBar(qint64 maximum, qint64 value)
{
    if (maximum <= 0)
        return {};
    value = std::clamp<qint64>(value, 0, maximum);
    if (maximum > INT_MAX) {
        // Adding 1 makes the divisor large enough: a maximum of 3000000000 gives 2, hence
        // 1500000000.
        const qint64 d = maximum / INT_MAX + 1;
        maximum /= d;
        value /= d;
    }
    return {int(maximum), int(value)};
}

} // namespace Ovra
