/*
 * Keeps one lazily made file type record and tests paths against it. Register fills the record,
 * pCSVFiles does so on demand, and Conforms tries the extension before the costlier look at the
 * content type.
 */
#include "CSVFileTypes.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringList>

namespace CSVFileTypes {

namespace {

FileType &registered()
{
    static FileType type;
    return type;
}

bool registeredOnce = false;

} // namespace

void Register()
{
    FileType &t = registered();
    t.Name = QStringLiteral("text/plain");
    t.Extensions = QStringLiteral(".csv;.tsv;.asc;.txt;.ascii;.sql");
    t.MacType = QStringLiteral("TEXT");
    t.MacCreator = QStringLiteral("????");
    t.MimeType = QString();
    t.Imported = true;
    t.ConformsTo = QString();
    t.UTI = QStringLiteral("public.text");
    registeredOnce = true;
}

const FileType &pCSVFiles()
{
    if (!registeredOnce)
        Register();
    return registered();
}

bool Conforms(const QString &path, const QString &typeNames)
{
    const FileType &t = pCSVFiles();
    // The type's name must stand in the list exactly, case included; an empty list accepts
    // nothing.
    if (!typeNames.split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(t.Name))
        return false;
    const QFileInfo info(path);
    if (info.isDir())
        return false;
    const QString suffix = info.suffix();
    if (!suffix.isEmpty()) {
        // For "data.old.CSV" the suffix is "CSV", so ".CSV" is compared and matches ".csv".
        const QString dotted = QLatin1Char('.') + suffix;
        for (const QString &ext : t.Extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (ext.compare(dotted, Qt::CaseInsensitive) == 0)
                return true;
    }
    // Files with no suffix or an unlisted one get here; a type derived from text/plain passes too.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info);
    return mime.isValid() && mime.inherits(t.Name);
}

} // namespace CSVFileTypes
