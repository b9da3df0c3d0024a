/*
 * Produces zip archives either by running the system's packer or by writing the records by hand.
 * The handmade ones collect local headers with their data in one buffer and the central directory
 * in another, then join them and add an end record whose sizes and offset come from those buffers.
 * The order and width of the append calls are the file layout: one call left out shifts every
 * field after it.
 */
#include "TestArchives.h"

#include <QProcess>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

namespace TestArchives {

// The packer runs inside folder, so a relative zipPath would be resolved there too. By default a
// failed check returns from this function only; the calling test goes on unless it looks at
// QTest::currentTestFailed().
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

// Writes the low byte first whatever the host's byte order, as zip requires.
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

// Names are written byte for byte and unchecked, so duplicates or names with ".." pass through. An
// empty list gives just the 22-byte end record.
QByteArray StoredArchive(const QList<QByteArray> &names)
{
    QByteArray local;
    QByteArray central;
    for (const QByteArray &name : names) {
        // Taken before this entry's header is appended, since the central record must point at its
        // start. A header is 30 bytes plus the name: for "a" and "b/" the offsets are 0 and 31.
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
        // The length field has 16 bits, so a name must stay within 65535 bytes.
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
        // The attributes follow the trailing slash, so folder marking and name agree.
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
    // The central directory directly follows the local part, whose size is therefore its offset.
    Append32(out, quint32(local.size()));
    Append16(out, 0);
    return out;
}

QByteArray LyingArchive(const QByteArray &name, qint64 declaredSize, int mebibytes)
{
    // One mebibyte of zeros deflated on its own and flushed to a byte boundary is a run of
    // non-final blocks that refers to nothing before it: repeated, it inflates to one more
    // mebibyte each time. An empty final block ends the stream.
    const QByteArray zeros(1 << 20, '\0');
    // Negative window bits select raw deflate without the zlib header and trailer, the form zip
    // entries hold.
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray piece(int(deflateBound(&stream, uLong(zeros.size()))) + 64, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
    stream.avail_in = uInt(zeros.size());
    stream.next_out = reinterpret_cast<Bytef *>(piece.data());
    stream.avail_out = uInt(piece.size());
    const int flushed = deflate(&stream, Z_SYNC_FLUSH);
    piece.truncate(piece.size() - qsizetype(stream.avail_out));
    // The stream is dropped unfinished, for which deflateEnd reports an error; its result is
    // ignored because piece is already complete.
    deflateEnd(&stream);
    if (flushed != Z_OK || stream.avail_in != 0)
        return {};
    // With mebibytes 3, three copies inflate to 3 MiB. With 0, only the final block remains and
    // the entry inflates to nothing.
    QByteArray data = piece.repeated(mebibytes);
    data.append("\x03\x00", 2);

    // Keeps the low 32 bits: 4294967297 would be declared as 1.
    const quint32 declared = quint32(declaredSize);
    // Both headers get the same values, so they agree with each other. The compressed size is the
    // true one, which lets a reader take in the entry's whole data.
    const auto sizes = [&](QByteArray &out) {
        Append32(out, 0x12345678); // a checksum of the declared content, not of what inflates
        Append32(out, quint32(data.size()));
        Append32(out, declared);
    };
    QByteArray local;
    Append32(local, 0x04034b50);
    Append16(local, 20);
    Append16(local, 0);
    Append16(local, 8);
    Append16(local, 0);
    Append16(local, 0x21);
    sizes(local);
    Append16(local, quint16(name.size()));
    Append16(local, 0);
    local += name;
    local += data;

    QByteArray central;
    Append32(central, 0x02014b50);
    Append16(central, 0x031e);
    Append16(central, 20);
    Append16(central, 0);
    Append16(central, 8);
    Append16(central, 0);
    Append16(central, 0x21);
    sizes(central);
    Append16(central, quint16(name.size()));
    Append16(central, 0);
    Append16(central, 0);
    Append16(central, 0);
    Append16(central, 0);
    Append32(central, 0x81a40000);
    // The single local header starts the file, hence offset 0.
    Append32(central, 0);
    central += name;

    QByteArray out = local + central;
    Append32(out, 0x06054b50);
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, 1);
    Append16(out, 1);
    Append32(out, quint32(central.size()));
    Append32(out, quint32(local.size()));
    Append16(out, 0);
    return out;
}

} // namespace TestArchives
