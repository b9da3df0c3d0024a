/*
 * Reads a file system's counts with statvfs and turns them into free room and reserves, with
 * arithmetic that clamps at the largest qint64 instead of wrapping. The queries other than
 * BlockSize look first at test overrides, which are process-wide statics without a lock. When
 * statvfs fails, the free counts come back empty while the reserves fall back to their maximum, so
 * an unknown disk is never taken for a roomy one.
 */
#include "DiskSpace.h"

#include <QFile>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace Ovra::DiskSpace {

namespace {

std::optional<qint64> &freeSpaceOverride()
{
    static std::optional<qint64> bytes;
    return bytes;
}

bool &unreadableForTesting()
{
    static bool unreadable = false;
    return unreadable;
}

std::optional<qint64> &reserveOverride()
{
    static std::optional<qint64> bytes;
    return bytes;
}

std::optional<qint64> &freeInodesOverride()
{
    static std::optional<qint64> inodes;
    return inodes;
}

std::optional<qint64> &inodeReserveOverride()
{
    static std::optional<qint64> inodes;
    return inodes;
}

// Climbs one folder at a time: for /data/new/a.zip with only /data present it tries the file, then
// /data/new, then /data. A relative path that runs out of slashes gives nothing.
std::optional<struct statvfs> FileSystemOf(const QString &path)
{
    QByteArray native = QFile::encodeName(path);
    struct statvfs info;
    for (;;) {
        if (::statvfs(native.constData(), &info) == 0)
            return info;
        // A destination that is still to be made: measure the folder it will be made in.
        const qsizetype slash = native.lastIndexOf('/');
        if (errno != ENOENT || slash < 0)
            return std::nullopt;
        // Cutting at a leading slash would leave an empty path, so the root is kept as "/".
        native = slash == 0 ? QByteArray("/") : native.left(slash);
    }
}

qint64 Clamped(quint64 bytes)
{
    return bytes > quint64(LLONG_MAX) ? LLONG_MAX : qint64(bytes);
}

quint64 FragmentSize(const struct statvfs &info)
{
    // statvfs counts f_blocks and f_bavail in fragments, not in f_bsize units, which serve only
    // when no fragment size is given.
    return info.f_frsize > 0 ? info.f_frsize : info.f_bsize;
}

} // namespace

std::optional<qint64> Free(const QString &path)
{
    if (unreadableForTesting())
        return std::nullopt;
    if (freeSpaceOverride())
        return freeSpaceOverride();
    const auto fileSystem = FileSystemOf(path);
    if (!fileSystem)
        return std::nullopt;
    return Clamped(quint64(fileSystem->f_bavail) * FragmentSize(*fileSystem));
}

qint64 BlockSize(const QString &path)
{
    const auto fileSystem = FileSystemOf(path);
    const quint64 block = fileSystem ? FragmentSize(*fileSystem) : 0;
    // The result is always positive, because RoundUp divides by it.
    return block > 0 && block <= (quint64(1) << 30) ? qint64(block) : 4096;
}

qint64 Reserve(const QString &path)
{
    if (reserveOverride())
        return *reserveOverride();
    const auto fileSystem = FileSystemOf(path);
    if (!fileSystem)
        return kMaximumReserve;
    const qint64 size = Clamped(quint64(fileSystem->f_blocks) * FragmentSize(*fileSystem));
    return std::min(size / 10, kMaximumReserve);
}

std::optional<qint64> FreeInodes(const QString &path)
{
    if (unreadableForTesting())
        return std::nullopt;
    if (freeInodesOverride())
        return freeInodesOverride();
    const auto fileSystem = FileSystemOf(path);
    if (!fileSystem)
        return std::nullopt;
    // Tested before f_favail, whose zero would otherwise read as a full disk.
    if (fileSystem->f_files == 0)
        return kNoInodeLimit;
    return Clamped(quint64(fileSystem->f_favail));
}

qint64 InodeReserve(const QString &path)
{
    if (inodeReserveOverride())
        return *inodeReserveOverride();
    const auto fileSystem = FileSystemOf(path);
    if (!fileSystem)
        return kMaximumInodeReserve;
    return std::min(Clamped(quint64(fileSystem->f_files)) / 10, kMaximumInodeReserve);
}

qint64 RoundUp(qint64 bytes, qint64 block)
{
    if (bytes <= 0)
        return 0;
    // Adding block - 1 first could overflow near the maximum. With 4096-byte blocks, 4097 bytes
    // give 1 + 1 blocks, so 8192.
    const qint64 blocks = bytes / block + (bytes % block != 0);
    return blocks > LLONG_MAX / block ? LLONG_MAX : blocks * block;
}

qint64 Taken(qint64 bytes, qint64 block)
{
    return std::max(block, RoundUp(bytes, block));
}

qint64 AddClamped(qint64 a, qint64 b)
{
    // Needs a to be zero or more; a negative a would overflow the subtraction.
    return b > LLONG_MAX - a ? LLONG_MAX : a + b;
}

void setFreeSpaceForTesting(std::optional<qint64> bytes)
{
    freeSpaceOverride() = bytes;
    // Cleared even when bytes is empty, which also makes FreeInodes readable again.
    unreadableForTesting() = false;
}

void setFreeSpaceUnreadableForTesting()
{
    freeSpaceOverride().reset();
    unreadableForTesting() = true;
}

void setReserveForTesting(std::optional<qint64> bytes)
{
    reserveOverride() = bytes;
}

void setFreeInodesForTesting(std::optional<qint64> inodes)
{
    freeInodesOverride() = inodes;
}

void setInodeReserveForTesting(std::optional<qint64> inodes)
{
    inodeReserveOverride() = inodes;
}

} // namespace Ovra::DiskSpace
