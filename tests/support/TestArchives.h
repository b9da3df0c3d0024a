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

} // namespace TestArchives
