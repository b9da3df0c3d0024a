#pragma once
// The workbook's small parts, the same for every export: package relationships, content types,
// the workbook, the styles with the program's seven formats and the document properties.
#include <string>
#include <vector>

namespace WorkbookParts {

struct Part
{
    std::string name;
    std::string content;
};

// Cell style indices of the styles part.
constexpr int kHeaderStyle = 1;
constexpr int kTextStyle = 2;

// Every part but the worksheet; createdUtc is the W3C date-time of the document properties.
std::vector<Part> SmallParts(const std::string &createdUtc);

// The worksheet's name in the archive.
inline const char *SheetPartName()
{
    return "xl/worksheets/sheet1.xml";
}

} // namespace WorkbookParts
