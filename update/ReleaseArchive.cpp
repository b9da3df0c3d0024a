/*
 * Vets a downloaded release in separate steps that share no state: each works from its arguments
 * and what the disk holds at that moment. Before unpacking, one pass over the zip directory feeds
 * names to a path tree and sizes to a running total, which are then weighed against free space and
 * inodes. After unpacking, two recursive walks go over the real tree with lstat, one resolving
 * links, the other clearing mode bits. The last two methods pick the application from the unpacked
 * entries and test its layout, reporting through a text whose empty value means none found or no
 * problem.
 */
#include "ReleaseArchive.h"

#include "DiskSpace.h"
#include "OvraFiles.h"

#include "TextEquality.h"
#include "Umask.h"

#include <QByteArrayList>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>

#include <unzip.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace Ovra {

namespace {

bool IsDigest(const QString &text)
{
    if (text.size() != 32)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// A name that unzip would put outside the destination, or that means something else elsewhere.
bool IsUnsafeEntryName(const QByteArray &name)
{
    if (name.isEmpty() || name.startsWith('/') || name.contains('\\'))
        return true;
    // Whole parts are compared, so "a..b" passes while "a/../b" is refused even though it would
    // resolve inside.
    const QByteArrayList parts = name.split('/');
    return std::any_of(parts.begin(), parts.end(), [](const QByteArray &part) { return part == ".."; });
}

// The paths an unpacking makes, each once: a tree of name parts, so that a name is read once
// however deep it goes.
class PathTree
{
public:
    // Adds the path that name makes and the folders above it; a name ending in "/" is a folder.
    void Add(const QByteArray &name)
    {
        const QByteArrayList parts = name.split('/');
        // "a//b", "./a" and "a/" name what "a/b", "a" and the folder a name.
        const auto skipped = [](const QByteArray &part) { return part.isEmpty() || part == "."; };
        // Trailing skipped parts only mark a folder: "a/./" leaves last at 0 with namesAFolder
        // true, and "./" leaves it at -1, so nothing is added.
        qsizetype last = parts.size() - 1;
        while (last >= 0 && skipped(parts[last]))
            --last;
        const bool namesAFolder = last < parts.size() - 1;
        qint64 parent = 0; // the destination itself
        for (qsizetype i = 0; i <= last; ++i) {
            if (!skipped(parts[i]))
                parent = Node(parent, parts[i], i < last || namesAFolder);
        }
    }

    qint64 Paths() const { return mNodes.size(); }
    qint64 Folders() const { return mFolders; }

private:
    // Finds or makes the node for part under parent. A path first seen as a file becomes a folder
    // when a later name goes below it, and is counted as one only then: "a" followed by "a/b"
    // gives two paths and one folder.
    qint64 Node(qint64 parent, const QByteArray &part, bool folder)
    {
        auto found = mNodes.find({parent, part});
        // The size is read before the insertion, so ids start at 1 and 0 stays reserved for the
        // destination, which is not counted itself.
        if (found == mNodes.end())
            found = mNodes.insert({parent, part}, {mNodes.size() + 1, false});
        if (folder && !found->folder) {
            found->folder = true;
            ++mFolders;
        }
        return found->id;
    }

    struct Entry
    {
        qint64 id;
        bool folder;
    };
    QHash<QPair<qint64, QByteArray>, Entry> mNodes;
    qint64 mFolders = 0;
};

// realpath allocates the result itself when given no buffer, so it must be released with free. A
// dangling link or a loop of links gives nullopt.
std::optional<QByteArray> RealPath(const QByteArray &path)
{
    std::unique_ptr<char, void (*)(void *)> resolved(::realpath(path.constData(), nullptr), std::free);
    if (!resolved)
        return std::nullopt;
    return QByteArray(resolved.get());
}

// Both paths must already be resolved, as this compares text only. The added "/" keeps "/t/ab"
// from counting as inside "/t/a".
bool IsInside(const QByteArray &path, const QByteArray &root)
{
    return path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
}

// Walks depth first and stops at the first refusal. Because lstat reports a link as a link, a
// linked folder is resolved but never entered, so the walk cannot leave the tree or run in
// circles.
ReleaseArchive::Refusal CheckLinks(const QByteArray &folder, const QByteArray &realRoot)
{
    const auto names = ListFolder(folder);
    if (!names)
        return ReleaseArchive::Refusal::UnreadableTree;
    for (const QByteArray &name : *names) {
        const QByteArray path = folder + '/' + name;
        struct stat st;
        if (::lstat(path.constData(), &st) != 0)
            return ReleaseArchive::Refusal::UnreadableTree;
        if (S_ISLNK(st.st_mode)) {
            // Resolved as the system would follow it, through any other link on the way.
            const auto target = RealPath(path);
            if (!target || !IsInside(*target, realRoot))
                return ReleaseArchive::Refusal::LinkOutside;
        } else if (S_ISDIR(st.st_mode)) {
            const ReleaseArchive::Refusal inner = CheckLinks(path, realRoot);
            if (inner != ReleaseArchive::Refusal::None)
                return inner;
        }
    }
    return ReleaseArchive::Refusal::None;
}

bool RepairEntry(const QByteArray &path, mode_t mask)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true; // a link's own mode means nothing, and its target is not ours to change
    if (S_ISDIR(st.st_mode)) {
        // The entries come before the folder's own mode: a mask that takes the owner's access away
        // would otherwise bar the walk from the folder.
        const auto names = ListFolder(path);
        if (!names)
            return false;
        for (const QByteArray &name : *names) {
            if (!RepairEntry(path + '/' + name, mask))
                return false;
        }
    }
    const mode_t old = st.st_mode & 07777;
    // Bits are only cleared, never added: 04775 under umask 022 becomes 0755, 0666 under umask 002
    // becomes 0644, and 0600 stays as it is.
    const mode_t repaired = old & ~mode_t(S_ISUID | S_ISGID) & ~mask & ~mode_t(S_IWGRP | S_IWOTH);
    return repaired == old || ::chmod(path.constData(), repaired) == 0;
}

bool IsPlainFileName(const QString &name)
{
    // A null character would end the path early in the C calls, so that another file than the one
    // named would be tested.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool LStat(const QString &path, struct stat &info)
{
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

bool ReleaseArchive::DigestMatches(const QString &computed, const QString &expected)
{
    return IsDigest(computed) && IsDigest(expected) && TextEquals(computed, expected);
}

ReleaseArchive::Refusal ReleaseArchive::CheckBeforeUnpacking(const QString &zipFile, const QString &destination,
                                                             Declared *declared)
{
    std::unique_ptr<void, int (*)(unzFile)> zip(unzOpen64(QFile::encodeName(zipFile).constData()), unzClose);
    if (!zip)
        return Refusal::NotAnArchive;

    const qint64 block = DiskSpace::BlockSize(destination);
    Declared sizes;
    // A zip entry's name length is a 16-bit field, so the longest name, 65535 bytes, fits with its
    // terminator.
    QByteArray buffer(65536, Qt::Uninitialized);
    QByteArrayList names;
    QSet<QByteArray> links;
    PathTree paths;
    int status = unzGoToFirstFile(zip.get());
    while (status == UNZ_OK) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.get(), &info, buffer.data(), uLong(buffer.size()), nullptr, 0, nullptr, 0)
            != UNZ_OK)
            return Refusal::NotAnArchive;
        const QByteArray name(buffer.constData(), qsizetype(std::min<uLong>(info.size_filename, 65535)));
        if (IsUnsafeEntryName(name))
            return Refusal::UnsafeEntryName;
        // Names are kept for a second pass because a link's entry may come after the entries below
        // it.
        names.append(name);
        // A link stored by a Unix packer: its mode sits in the high half of the external attributes.
        if (info.version >> 8 == 3 && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK)
            links.insert(name);
        // Clamped before the conversion, since a huge unsigned size would turn negative and lower
        // the total.
        const qint64 size = info.uncompressed_size > quint64(LLONG_MAX) ? LLONG_MAX : qint64(info.uncompressed_size);
        paths.Add(name);
        // A folder's block is counted once, below, however many entries name or imply it.
        if (!name.endsWith('/'))
            sizes.Total = DiskSpace::AddClamped(sizes.Total, DiskSpace::Taken(size, block));
        sizes.LargestEntry = std::max(sizes.LargestEntry, size);
        status = unzGoToNextFile(zip.get());
    }
    // Any status but the regular end of the list means that the directory broke off partway, so
    // the sums are incomplete.
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return Refusal::NotAnArchive;
    // An entry below a link would be written wherever the link points.
    for (const QByteArray &name : std::as_const(names)) {
        // Tests each leading folder of the name: "a/b/c" looks up "a", then "a/b".
        for (qsizetype slash = name.indexOf('/'); slash > 0; slash = name.indexOf('/', slash + 1)) {
            if (links.contains(name.left(slash)))
                return Refusal::UnsafeEntryName;
        }
    }

    // With blocks of 4096 bytes, "a/" and a 5-byte "a/b" come to a Total of 8192, one block each,
    // and 2 Entries.
    sizes.Total = DiskSpace::AddClamped(sizes.Total, paths.Folders() * block);
    sizes.Entries = paths.Paths();

    // Filled before the space tests, so a caller gets the figures with TooLarge too, but not with
    // the earlier refusals.
    if (declared)
        *declared = sizes;
    const auto free = DiskSpace::Free(destination);
    // Unknown free space refuses as well. The reserve is taken from the free side because adding
    // it to a total clamped near the maximum could overflow.
    if (!free || sizes.Total > *free - DiskSpace::Reserve(destination))
        return Refusal::TooLarge;
    const auto freeInodes = DiskSpace::FreeInodes(destination);
    if (!freeInodes || sizes.Entries > *freeInodes - DiskSpace::InodeReserve(destination))
        return Refusal::TooLarge;
    return Refusal::None;
}

ReleaseArchive::Refusal ReleaseArchive::CheckUnpacked(const QString &root)
{
    // Link targets come back fully resolved, so the root must be too; if it were reached through a
    // link, good inner links would seem to point outside.
    const auto realRoot = RealPath(QFile::encodeName(root));
    if (!realRoot)
        return Refusal::UnreadableTree;
    return CheckLinks(*realRoot, *realRoot);
}

bool ReleaseArchive::RepairModes(const QString &root)
{
    return RepairEntry(QFile::encodeName(root), Umask::Current());
}

QString ReleaseArchive::ChooseApplication(const QString &resultFolder)
{
    const QByteArray folder = QFile::encodeName(resultFolder);
    // A folder that cannot be listed counts as empty. The sorted listing makes the choice
    // repeatable: from ".x", "__MACOSX" and "B.app" it takes "B.app".
    for (const QByteArray &name : ListFolder(folder).value_or(QByteArrayList())) {
        if (!name.startsWith('.') && !name.startsWith('_'))
            return QFile::decodeName(folder + '/' + name);
    }
    return {};
}

QString ReleaseArchive::BundleProblem(const QString &bundle, const QString &executableName)
{
    struct stat info;
    if (!LStat(bundle, info) || !S_ISDIR(info.st_mode))
        return QStringLiteral("The new application is not a folder: ") + bundle;
    // Checked before the name becomes part of a path, where "../x" would lead out of the Linux
    // folder.
    if (!IsPlainFileName(executableName))
        return QStringLiteral("The new application's executable name is not a plain file name: \"") + executableName
               + QLatin1Char('"');
    // A linked Contents or Linux folder would put the executable outside the bundle.
    for (const QString &folder : {QStringLiteral("/Contents"), QStringLiteral("/Contents/Linux")}) {
        if (!LStat(bundle + folder, info) || !S_ISDIR(info.st_mode))
            return QStringLiteral("The new application holds no folder ") + folder.mid(1);
    }
    const QString executable = bundle + QStringLiteral("/Contents/Linux/") + executableName;
    // Only the owner's execute bit counts, and lstat makes a link fail the regular-file test even
    // when its target is executable.
    if (!LStat(executable, info) || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
        return QStringLiteral("The new application holds no executable file Contents/Linux/") + executableName;
    return {};
}

} // namespace Ovra
