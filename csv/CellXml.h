#pragma once
// A cell as the sheet's XML holds it: its name and the text of an inline-string cell.
#include "XmlBuffer.h"

#include <string>
#include <string_view>

namespace CellXml {

// The spreadsheet name of a column, "A" to "XFD" and on, from its 0-based index.
std::string ColumnName(long long column);

// The spreadsheet name of a cell, such as "C5", from 0-based row and column.
std::string CellName(long long row, long long column);

enum Change { Kept = 0, Cut = 1, Repaired = 2 };

// A cell holds at most this many characters, counted in UTF-16 units of the decoded text.
constexpr long long kMaxCharacters = 32767;

// Appends "<is><t>...</t></is>" for field: markup characters escaped for XML; control characters,
// NUL, the two non-characters XML cannot hold and an underscore that would read as an escape
// written in the workbook's "_xHHHH_" form; bytes that are not UTF-8 replaced with U+FFFD; a text
// longer than a cell holds cut at a character boundary. Returns the Change flags.
int AppendInlineString(XmlBuffer &out, std::string_view field);

} // namespace CellXml
