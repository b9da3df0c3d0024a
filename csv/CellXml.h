#pragma once
// The text of one inline-string cell as the sheet's XML holds it.
#include "XmlBuffer.h"

#include <string_view>

namespace CellXml {

enum Change { Kept = 0, Cut = 1, Repaired = 2 };

// A cell holds at most this many characters, counted in UTF-16 units of the decoded text.
constexpr long long kMaxCharacters = 32767;

// Appends "<is><t>...</t></is>" for field: markup characters escaped for XML; control characters,
// NUL, the two non-characters XML cannot hold and an underscore that would read as an escape
// written in the workbook's "_xHHHH_" form; bytes that are not UTF-8 replaced with U+FFFD; a text
// longer than a cell holds cut at a character boundary. Returns the Change flags.
int AppendInlineString(XmlBuffer &out, std::string_view field);

} // namespace CellXml
