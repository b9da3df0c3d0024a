#pragma once
// How much room an update may take on a file system. A download and an unpacking always leave a
// reserve free there, so that an update never fills the disk the user works on, whatever a server
// sends or an archive claims. Room is counted twice: in bytes, and in inodes, of which every file,
// folder and link takes one however small it is.
#include <QString>
#include <QtGlobal>

#include <limits>
#include <optional>

namespace Ovra::DiskSpace {

// The reserve is a tenth of the file system, at most this much.
constexpr qint64 kMaximumReserve = qint64(256) << 20;
// The same for inodes: a tenth of the file system's, at most this many.
constexpr qint64 kMaximumInodeReserve = 65536;
// The free inodes of a file system that sets no limit on them (it reports no inode count, as some
// FUSE file systems and btrfs do).
constexpr qint64 kNoInodeLimit = std::numeric_limits<qint64>::max();

// Free bytes for this user in the file system of path, or of the nearest existing folder above it;
// nothing when it cannot be read.
std::optional<qint64> Free(const QString &path);
// The file system's allocation block there; 4096 when it cannot be read.
qint64 BlockSize(const QString &path);
// What an update leaves free on the file system of path: a tenth of it, at most kMaximumReserve.
qint64 Reserve(const QString &path);
// Free inodes for this user there, read as Free reads the bytes; kNoInodeLimit where the file
// system sets no limit, nothing when it cannot be read.
std::optional<qint64> FreeInodes(const QString &path);
// The inodes an update leaves free there: a tenth of them, at most kMaximumInodeReserve; none
// where the file system sets no limit.
qint64 InodeReserve(const QString &path);

// bytes rounded up to whole blocks.
qint64 RoundUp(qint64 bytes, qint64 block);
// What a file of bytes takes on disk as an archive's sizes and an unpacked tree are counted: its
// size rounded up to blocks, at least one block.
qint64 Taken(qint64 bytes, qint64 block);
// a + b, or the largest qint64 where that overflows.
qint64 AddClamped(qint64 a, qint64 b);

// Tests stand in a free space or a reserve; std::nullopt restores the file system's own.
void setFreeSpaceForTesting(std::optional<qint64> bytes);
// Until the next setFreeSpaceForTesting: the free space, inodes included, cannot be read.
void setFreeSpaceUnreadableForTesting();
void setReserveForTesting(std::optional<qint64> bytes);
void setFreeInodesForTesting(std::optional<qint64> inodes);
void setInodeReserveForTesting(std::optional<qint64> inodes);

} // namespace Ovra::DiskSpace
