/*
 * Writes, inspects and reads back the traces of small bash scripts that stand in for an
 * application. Make puts the marker into the script twice: as a comment, which MarkerOf finds
 * without running it, and as the first item of the record the script writes when started, which
 * ReadRecord splits up.
 */
#include "FakeBundle.h"

#include <QDir>
#include <QFile>

namespace FakeBundle {

QString Make(const QString &parent, const QString &name, const QString &executable, const QString &marker)
{
    const QString bundle = parent + QLatin1Char('/') + name;
    const QString folder = bundle + QStringLiteral("/Contents/Linux");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + executable);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Written aside first and renamed, so a reader never sees half a record.
    file.write("#!/bin/bash\n# marker: " + marker.toUtf8() + "\n"
               "out=\"$" + QByteArray(kRecordVariable) + "\"\n"
               "printf '%s\\0' '" + marker.toUtf8() + "' \"$@\" > \"$out.$$\" && mv -f \"$out.$$\" \"$out\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return bundle;
}

QString MarkerOf(const QString &bundlePath, const QString &executable)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Linux/") + executable);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = file.readAll();
    const qsizetype at = text.indexOf("# marker: ");
    if (at < 0)
        return QString();
    const qsizetype end = text.indexOf('\n', at);
    // The 10 is the length of the search text, so only what follows it up to the line end is
    // returned.
    return QString::fromUtf8(text.mid(at + 10, end - at - 10));
}

QStringList ReadRecord(const QString &recordPath)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each item ends with a NUL, so the split leaves one empty part at the end. Only that one is
    // dropped: an empty last argument survives.
    QStringList parts = QString::fromUtf8(file.readAll()).split(QChar(0));
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

} // namespace FakeBundle
