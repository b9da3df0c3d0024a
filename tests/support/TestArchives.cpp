#include "TestArchives.h"

#include <QProcess>
#include <QtEndian>
#include <QtTest>

namespace TestArchives {

void MakeArchive(const QString &zipPath, const QString &folder, const QString &entry, const QStringList &options)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("/usr/bin/zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-r")} + options
                                                  + QStringList{zipPath, entry});
    QVERIFY(zip.waitForFinished());
    QCOMPARE(zip.exitCode(), 0);
}

namespace {

void Append16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void Append32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray StoredArchive(const QList<QByteArray> &names)
{
    QByteArray local;
    QByteArray central;
    for (const QByteArray &name : names) {
        const quint32 offset = quint32(local.size());
        Append32(local, 0x04034b50);
        Append16(local, 10);
        Append16(local, 0);
        Append16(local, 0);
        Append16(local, 0);
        Append16(local, 0x21);
        Append32(local, 0); // crc of no data
        Append32(local, 0);
        Append32(local, 0);
        Append16(local, quint16(name.size()));
        Append16(local, 0);
        local += name;

        Append32(central, 0x02014b50);
        Append16(central, 0x031e);
        Append16(central, 10);
        Append16(central, 0);
        Append16(central, 0);
        Append16(central, 0);
        Append16(central, 0x21);
        Append32(central, 0);
        Append32(central, 0);
        Append32(central, 0);
        Append16(central, quint16(name.size()));
        Append16(central, 0);
        Append16(central, 0);
        Append16(central, 0);
        Append16(central, 0);
        Append32(central, name.endsWith('/') ? 0x41ed0010 : 0x81a40000);
        Append32(central, offset);
        central += name;
    }
    QByteArray out = local + central;
    Append32(out, 0x06054b50);
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, quint16(names.size()));
    Append16(out, quint16(names.size()));
    Append32(out, quint32(central.size()));
    Append32(out, quint32(local.size()));
    Append16(out, 0);
    return out;
}


} // namespace TestArchives
