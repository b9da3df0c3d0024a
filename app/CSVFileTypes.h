#pragma once
// The file type that the drop page accepts: plain text, known by its extension or its type.
#include <QString>

class QUrl;

namespace CSVFileTypes {

struct FileType
{
    QString Name;
    QString Extensions;
    QString MacType;
    QString MacCreator;
    QString MimeType;
    bool Imported = false;
    QString ConformsTo;
    QString UTI;
};

// The names of the module's file types, each followed by ";".
inline const QString All = QStringLiteral("text/plain;");

// Made once during start-up, before the application object.
void Register();
const FileType &pCSVFiles();

// Whether a file is of one of the types named in the list (as All is written): by one of the
// type's extensions, or by a content type that is, or derives from, the type's name.
bool Conforms(const QString &path, const QString &typeNames = All);

} // namespace CSVFileTypes
