#pragma once
// Zip archives for tests, made independently of the code under test: with the system's packer,
// or byte by byte for names and sizes the packer would not write.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace TestArchives {

// Packs entries (paths relative to folder) into zipPath with /usr/bin/zip -q -r and the given
// extra options ("-y" stores links as links); fails the running test when the packer fails.
void MakeArchive(const QString &zipPath, const QString &folder, const QString &entry,
                 const QStringList &options = {});

// A stored (uncompressed) archive of empty entries with exactly the given names; a name ending
// in "/" is a folder.
QByteArray StoredArchive(const QList<QByteArray> &names);

// An archive of one deflated entry that inflates to mebibytes MiB of zeros while both its headers
// declare declaredSize bytes (and a checksum that cannot match): what a hostile server would send.
QByteArray LyingArchive(const QByteArray &name, qint64 declaredSize, int mebibytes);

} // namespace TestArchives
