#pragma once
// File-system helpers of the update module. A file item is a path; the empty path stands for
// "no item". Symbolic links are never followed when walking or deleting.
#include <QByteArrayList>
#include <QString>

#include <optional>

namespace Ovra {

// MD5 digest of the file as 32 lower-case hex digits, read in chunks of 1,000,000 bytes; "" when
// the path is empty, the file is missing, unreadable, not a regular file, or a read fails.
QString HashOfFile(const QString &file);

// Deletes a file or link, or a folder with everything in it (hidden entries included). Does
// nothing for an empty path, a missing item or one that is not writeable; a sub-folder that is
// not writeable is kept with its contents, and so are the folders above it. A link is removed as
// a link; what it points to is untouched. Failed deletes are silent.
void DeleteRecursive(const QString &item);

// The entries of a folder by their name bytes, "." and ".." left out, hidden ones included, sorted
// by name so that walks are repeatable. Nothing when the folder cannot be listed.
std::optional<QByteArrayList> ListFolder(const QByteArray &folder);

// A new, empty folder in the system's temporary folder, made atomically and private to the user
// (mkdtemp). Raises NilObjectException when none can be made.
QString GetTemporaryFolder();

// A new, empty file in the system's temporary folder (mkstemp), private to the user. Raises
// NilObjectException when none can be made.
QString GetTemporaryFile();

// Whether the item may be changed throughout: a file (or link) by its own permission, a folder
// only when it and every entry at every depth below it are writeable. A folder whose entries
// cannot be listed is not writeable; links are tested as items and never entered.
bool IsWriteableRecursive(const QString &item);

// The application bundle that holds the running executable: the folder above the nearest folder
// named "Contents" over the executable, when that folder's name ends in ".app". "" when the
// executable lies in no bundle, or the folder above that "Contents" is no ".app" folder.
QString TrueExecutableFile();
// The same for a given executable path.
QString TrueExecutableFile(const QString &executablePath);

} // namespace Ovra
