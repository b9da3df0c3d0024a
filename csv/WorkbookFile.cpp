#include "WorkbookFile.h"

#include "RuntimeException.h"
#include "Umask.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

} // namespace

WorkbookFile::WorkbookFile(const QString &finalPath, const QString &destination, bool unnamedAllowed)
    : destination(destination)
{
    const QFileInfo info(finalPath);
    fileName = QFile::encodeName(info.fileName()).toStdString();
    // The folder is held open: the workbook goes into this folder even if it is moved meanwhile,
    // and its removal is seen while the workbook is written.
    dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        fail(errno);
    // The workbook gets the mode of the file it replaces, or that of a new file.
    struct stat st;
    if (::fstatat(dirFd, fileName.c_str(), &st, 0) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~Umask::Current();
    }

    if (unnamedAllowed) {
        fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            unnamed = true;
            return;
        }
        // File systems without unnamed files answer with one of these; anything else is the
        // folder's own fault and is reported.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            fail(errno);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = siblingName();
        fd = ::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            tempName = candidate;
            return;
        }
        if (errno != EEXIST)
            fail(errno);
    }
    fail(EEXIST);
}

WorkbookFile::~WorkbookFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!tempName.empty())
        ::unlinkat(dirFd, tempName.c_str(), 0);
    if (dirFd >= 0)
        ::close(dirFd);
}

void WorkbookFile::fail(int err) const
{
    throw IOException(QStringLiteral("Could not write the workbook \"%1\": %2")
                          .arg(destination, QString::fromLocal8Bit(std::strerror(err))),
                      err);
}

// A hidden name beside the destination, short enough for the file system's name limit however
// long the chosen name is.
std::string WorkbookFile::siblingName() const
{
    static thread_local std::mt19937 random{std::random_device{}()};
    constexpr std::size_t kKept = 200, kRandom = 6;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "." + a temporary string.
    std::string name;
    name.reserve(kKept + kRandom + 2);
    name += '.';
    name.append(fileName, 0, kKept);
    name += '.';
    for (std::size_t i = 0; i < kRandom; ++i)
        name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

void WorkbookFile::CheckFolder() const
{
    struct stat st;
    if (::fstat(dirFd, &st) != 0)
        fail(errno);
    if (st.st_nlink == 0)
        fail(ENOENT);
}

// Gives the complete unnamed file a hidden name in the folder, from which it is renamed.
void WorkbookFile::linkIntoFolder()
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = siblingName();
        int rc = ::linkat(AT_FDCWD, procPath.c_str(), dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            rc = ::linkat(fd, "", dirFd, candidate.c_str(), AT_EMPTY_PATH);
        if (rc == 0) {
            tempName = candidate;
            return;
        }
        if (errno != EEXIST)
            fail(errno);
    }
    fail(EEXIST);
}

void WorkbookFile::Commit()
{
    if (::fchmod(fd, mode) != 0)
        fail(errno);
    if (::fsync(fd) != 0)
        fail(errno);
    CheckFolder();
    if (unnamed)
        linkIntoFolder();
    if (::renameat(dirFd, tempName.c_str(), dirFd, fileName.c_str()) != 0)
        fail(errno);
    tempName.clear();
    ::close(fd);
    fd = -1;
    // The rename itself; the workbook is already complete either way. fsync needs a descriptor
    // that is more than a path.
    const int syncFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (syncFd >= 0) {
        ::fsync(syncFd);
        ::close(syncFd);
    }
}
