#include "OvraFiles.h"

#include "RuntimeException.h"
#include "TextEquality.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>

namespace Ovra {

namespace {

constexpr qint64 kHashChunkSize = 1000000;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The walks below work on the file system's own bytes: a name that is not valid in the locale's
// encoding would not survive a trip through QString, and its entry could then be neither tested
// nor deleted.
std::optional<struct stat> linkStatus(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// The writeable test of an item itself; a link is judged as the link, not its target.
bool isWriteable(const QByteArray &path)
{
    return ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

QByteArray child(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

void deleteRecursive(const QByteArray &item)
{
    const auto status = linkStatus(item);
    if (!status || !isWriteable(item))
        return;
    if (!S_ISDIR(status->st_mode)) {
        ::unlink(item.constData());
        return;
    }

    QByteArrayList folders, files;
    for (const QByteArray &name : ListFolder(item).value_or(QByteArrayList())) {
        const QByteArray path = child(item, name);
        const auto childStatus = linkStatus(path);
        if (childStatus && S_ISDIR(childStatus->st_mode))
            folders.append(path);
        else
            files.append(path); // files, links and anything else are removed as themselves
    }
    for (const QByteArray &folder : folders)
        deleteRecursive(folder);
    for (const QByteArray &file : files)
        ::unlink(file.constData());
    ::rmdir(item.constData());
}

} // namespace

std::optional<QByteArrayList> ListFolder(const QByteArray &folder)
{
    std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir)
        return std::nullopt;
    QByteArrayList names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.append(QByteArray(name));
        errno = 0;
    }
    if (errno != 0)
        return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

QString HashOfFile(const QString &file)
{
    if (file.isEmpty())
        return {};
    QFile in(file);
    if (!QFileInfo(file).isFile() || !in.open(QIODevice::ReadOnly))
        return {};

    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1)
        return {};
    QByteArray chunk(kHashChunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(chunk.data(), kHashChunkSize);
        if (got < 0)
            return {};
        if (got == 0)
            break;
        if (EVP_DigestUpdate(digest.get(), chunk.constData(), size_t(got)) != 1)
            return {};
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.get(), value, &length) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex());
}

void DeleteRecursive(const QString &item)
{
    if (!item.isEmpty())
        deleteRecursive(native(item));
}

// The template for a new temporary item. Qt gives an empty temporary path when TMPDIR names a
// folder that does not exist; the items must never land in the root folder then.
static QByteArray temporaryTemplate()
{
    QString folder = QDir::tempPath();
    if (folder.isEmpty())
        folder = QStringLiteral("/tmp");
    return native(folder + QStringLiteral("/Ovra-XXXXXX"));
}

QString GetTemporaryFolder()
{
    QByteArray name = temporaryTemplate();
    if (!::mkdtemp(name.data())) {
        const int error = errno;
        throw NilObjectException(QStringLiteral("A temporary folder cannot be created: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(error))),
                                 error);
    }
    return QFile::decodeName(name);
}

QString GetTemporaryFile()
{
    QByteArray name = temporaryTemplate();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int error = errno;
        throw NilObjectException(QStringLiteral("A temporary file cannot be created: %1")
                                     .arg(QString::fromLocal8Bit(std::strerror(error))),
                                 error);
    }
    ::close(fd);
    return QFile::decodeName(name);
}

bool IsWriteableRecursive(const QString &item)
{
    if (item.isEmpty())
        return false;
    const QByteArray top = native(item);
    const auto status = linkStatus(top);
    if (!status)
        return false;
    if (!S_ISDIR(status->st_mode))
        return isWriteable(top);
    if (!isWriteable(top))
        return false;

    // Breadth-first, so a problem near the top is found without walking the whole tree.
    std::deque<QByteArray> queue{top};
    while (!queue.empty()) {
        const QByteArray folder = queue.front();
        queue.pop_front();
        const auto names = ListFolder(folder);
        if (!names)
            return false;
        for (const QByteArray &name : *names) {
            const QByteArray path = child(folder, name);
            if (!isWriteable(path))
                return false;
            const auto childStatus = linkStatus(path);
            if (!childStatus)
                return false;
            if (S_ISDIR(childStatus->st_mode))
                queue.push_back(path);
        }
    }
    return true;
}

QString TrueExecutableFile()
{
    return TrueExecutableFile(QCoreApplication::applicationFilePath());
}

QString TrueExecutableFile(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return {};
    // Climb by name only: the path need not exist, and the climb must end at the root.
    QString folder = QDir::cleanPath(QFileInfo(executablePath).absolutePath());
    for (;;) {
        const qsizetype slash = folder.lastIndexOf(u'/');
        if (slash < 0)
            return {};
        const QString parent = slash == 0 ? QStringLiteral("/") : folder.left(slash);
        if (TextEquals(QStringView(folder).mid(slash + 1), u"Contents")) {
            // Only an ".app" folder is a bundle: a plain folder above a "contents" folder in a work
            // tree must never be taken for one, since an update moves the bundle aside and deletes it.
            const QStringView parentName = QStringView(parent).mid(parent.lastIndexOf(u'/') + 1);
            return TextEquals(parentName.right(4), u".app") ? parent : QString();
        }
        if (folder == parent)
            return {};
        folder = parent;
    }
}

} // namespace Ovra
