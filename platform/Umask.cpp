/*
 * Reads the kernel's status text to its end and parses the octal mask from its "Umask:" line,
 * falling back to kFallback when none is found.
 */
#include "Umask.h"

#include <QByteArrayList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Umask {

std::optional<mode_t> FromStatus(const QByteArray &status)
{
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Umask:"))
            continue;
        const QByteArray digits = line.mid(6).trimmed();
        // Without the empty check, a line with no digits would pass as mask 0, which withholds no
        // permissions.
        if (digits.isEmpty() || digits.size() > 4)
            return std::nullopt;
        mode_t mask = 0;
        for (const char c : digits) {
            if (c < '0' || c > '7')
                return std::nullopt;
            // "0022" gives 0, 0, 2, then 18, which is octal 022.
            mask = mask * 8 + mode_t(c - '0');
        }
        return mask <= 0777 ? std::optional<mode_t>(mask) : std::nullopt;
    }
    return std::nullopt;
}

mode_t Current()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kFallback;
    // The line stands near the top; the whole text is a few kilobytes.
    QByteArray status;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // An error other than EINTR ends the loop like end of file, and the text read so far is
        // still parsed.
        if (n <= 0)
            break;
        status.append(buffer, n);
    }
    ::close(fd);
    return FromStatus(status).value_or(kFallback);
}

} // namespace Umask
