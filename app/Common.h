#pragma once
// The conversion's shared state: the reader of the last dropped file, and the step that reads a
// dropped file and turns the main window to its list.
#include <QString>

#include <memory>

class tqCSVIn;

namespace Common {

// The reader of the last file that was read; none before the first drop.
extern std::shared_ptr<tqCSVIn> CSV;

// Reads the file with the typed delimiter (empty: detect one) and header flag, and shows the
// list page. A file that cannot be read is reported to the user; the drop page and the previous
// reader then stay.
void DoFile(const QString &path, const QString &delimiterText, bool headerFlag);

} // namespace Common
