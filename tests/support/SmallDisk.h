#pragma once
// A small file system of its own (tmpfs) as the process's temporary folder, so that what an update
// writes meets a disk that really fills. Mounting needs root (CI runs as root); where it is
// refused, mounted() is false and error() says why, for the test to skip with.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <memory>

class SmallDisk
{
public:
    // size as the mount option takes it, e.g. "64m"; inodes, when above 0, bounds the files,
    // folders and links it holds (its own root counts as one).
    explicit SmallDisk(const QByteArray &size, qint64 inodes = 0)
    {
        if (!mFolder.isValid()) {
            mError = QStringLiteral("no folder to mount on");
            return;
        }
        QByteArray options = "size=" + size + ",mode=0700";
        if (inodes > 0)
            options += ",nr_inodes=" + QByteArray::number(inodes);
        if (::mount("tmpfs", QFile::encodeName(path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
            != 0) {
            mError = QStringLiteral("mounting a tmpfs was refused: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mMounted = true;
        mHadTmpDir = qEnvironmentVariableIsSet("TMPDIR");
        mOldTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(path()));
    }

    ~SmallDisk()
    {
        if (!mMounted)
            return;
        if (mHadTmpDir)
            qputenv("TMPDIR", mOldTmpDir);
        else
            qunsetenv("TMPDIR");
        // A file still open (a test that failed half-way) must not keep the mount in place.
        if (::umount2(QFile::encodeName(path()).constData(), 0) != 0)
            ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }

    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mMounted; }
    QString error() const { return mError; }
    QString path() const { return mFolder.path(); }
    // Everything left in it, at any depth.
    QStringList entries() const
    {
        QStringList found;
        collect(path(), found);
        return found;
    }

private:
    static void collect(const QString &folder, QStringList &found)
    {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            found << dir.filePath(name);
            if (QFileInfo(dir.filePath(name)).isDir() && !QFileInfo(dir.filePath(name)).isSymLink())
                collect(dir.filePath(name), found);
        }
    }

    QTemporaryDir mFolder;
    bool mMounted = false;
    QString mError;
    bool mHadTmpDir = false;
    QByteArray mOldTmpDir;
};
