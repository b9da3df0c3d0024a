#include "WorkbookFile.h"

#include "RuntimeException.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

WorkbookFile::WorkbookFile(const QString &finalPath, const QString &destination)
    : finalPath(finalPath), destination(destination)
{
    folder = QFile::encodeName(QFileInfo(finalPath).absolutePath()).toStdString();
    // The workbook gets the mode of the file it replaces, or that of a new file.
    struct stat st;
    if (::stat(QFile::encodeName(finalPath).constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unnamed = true;
        return;
    }
    // File systems without unnamed files answer with one of these; anything else is the folder's
    // own fault and is reported.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        fail(errno);
    std::string pattern = siblingPattern();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        fail(errno);
    path = pattern;
}

WorkbookFile::~WorkbookFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!path.empty())
        ::unlink(path.c_str());
}

void WorkbookFile::fail(int err) const
{
    throw IOException(QStringLiteral("Could not write the workbook \"%1\": %2")
                          .arg(destination, QString::fromLocal8Bit(std::strerror(err))),
                      err);
}

std::string WorkbookFile::siblingPattern() const
{
    // Short enough for the file system's name limit, however long the chosen name is.
    const QByteArray name = QFile::encodeName(QFileInfo(finalPath).fileName()).left(200);
    return folder + "/." + name.toStdString() + ".XXXXXX";
}

// Gives the complete unnamed file a hidden name beside the destination, from which it is renamed.
void WorkbookFile::linkIntoFolder()
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    std::random_device entropy;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = siblingPattern();
        for (size_t i = candidate.size() - 6; i < candidate.size(); ++i)
            candidate[i] = letters[entropy() % (sizeof letters - 1)];
        int rc = ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            rc = ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
        if (rc == 0) {
            path = candidate;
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
    if (unnamed)
        linkIntoFolder();
    if (::rename(path.c_str(), QFile::encodeName(finalPath).constData()) != 0)
        fail(errno);
    path.clear();
    ::close(fd);
    fd = -1;
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd); // the rename itself; the workbook is already complete either way
        ::close(dirFd);
    }
}
