/*
 * Holds the fixed XML of the small parts as constants and builds them into name and content pairs.
 * SmallParts puts the XML declaration before each body, and only the document properties, made by
 * core, vary from call to call. The parts refer to each other by name and id: the package
 * relationships lead to the workbook, whose own relationships lead to the sheet and the styles. A
 * part that is renamed or added therefore has to be changed in the content types, the
 * relationships and SmallParts together. Cell styles are positions in the cellXfs list, counted
 * from 0, so kHeaderStyle and kTextStyle depend on its order.
 */
#include "WorkbookParts.h"

namespace {

// Must be the first bytes of a part, so the bodies below start directly with their root element.
// The worksheet does not pass through SmallParts and has its own copy in sheetHead.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// An Override names its part by an absolute path with a leading slash, while the archive names in
// SmallParts have none: "/xl/styles.xml" here is "xl/styles.xml" there. The sheet's entry has to
// agree with SheetPartName. The Default for rels covers both relationship parts, which therefore
// need no Override.
const char kContentTypes[] =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";

// Where a reader starts. Targets are relative to the package root, because this part is stored as
// _rels/.rels.
const char kPackageRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
    "</Relationships>";

// The sheet count and the title "Sheet1" repeat what kWorkbook says, so a change to the sheet's
// name or to the number of sheets belongs in both.
const char kApp[] =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
    "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
    "<vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>"
    "<TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>Sheet1</vt:lpstr></vt:vector></TitlesOfParts>"
    "<Company></Company><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
    "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>12.0000</AppVersion></Properties>";

// The sheet's r:id is looked up in kWorkbookRels. The rId1 in kPackageRels is a different
// relationship, as ids count only within their own relationship part. The single workbookView is
// view 0, to which the workbookViewId in sheetHead refers.
const char kWorkbook[] =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" rupBuild=\"4505\"/>"
    "<workbookPr defaultThemeVersion=\"124226\"/>"
    "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/></bookViews>"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
    "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";

// Targets are relative to the workbook's folder: "worksheets/sheet1.xml" becomes
// xl/worksheets/sheet1.xml, the name SheetPartName gives. No shared strings part is listed, so the
// cells have to carry their text themselves.
const char kWorkbookRels[] =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
    "</Relationships>";

// The seven formats in the order they are made: heading (bold, centred, pale yellow fill), text
// (wrapped, vertically centred), integer, two amounts, date and date-time. Only the first two are
// used by cells; the others are there for whoever edits the workbook.
const char kStyles[] =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"4\">"
    "<numFmt numFmtId=\"164\" formatCode=\"#;(#); \"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"#,###,###,##0.00;[Red] (#,###,###,##0.00); \"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"dd-mmm-yyyy\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"dd-mmm-yyyy hh:mm:ss\"/>"
    "</numFmts>"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFFD2\"/><bgColor indexed=\"64\"/></patternFill></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"8\">"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" applyAlignment=\"1\">"
    "<alignment horizontal=\"center\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
    "<alignment vertical=\"center\" wrapText=\"1\"/></xf>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" applyAlignment=\"1\">"
    "<alignment vertical=\"center\"/></xf>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" applyAlignment=\"1\">"
    "<alignment vertical=\"center\"/></xf>"
    "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" applyAlignment=\"1\">"
    "<alignment vertical=\"center\"/></xf>"
    "<xf numFmtId=\"166\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" applyAlignment=\"1\">"
    "<alignment horizontal=\"center\" vertical=\"center\"/></xf>"
    "<xf numFmtId=\"167\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" applyAlignment=\"1\">"
    "<alignment horizontal=\"center\" vertical=\"center\"/></xf>"
    "</cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>"
    "</styleSheet>";

// createdUtc goes into the XML twice and without escaping, as the time of creation and of the last
// change. It must be a plain W3C date-time, free of markup characters.
std::string core(const std::string &createdUtc)
{
    return std::string("<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                       "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                       "<dc:creator></dc:creator><cp:lastModifiedBy></cp:lastModifiedBy>"
                       "<dcterms:created xsi:type=\"dcterms:W3CDTF\">") +
           createdUtc + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + createdUtc +
           "</dcterms:modified></cp:coreProperties>";
}

} // namespace

// The worksheet is left out because its size and checksum are known only after all rows are made;
// WorkbookWriter::Write streams it as the last entry, after these parts.
std::vector<WorkbookParts::Part> WorkbookParts::SmallParts(const std::string &createdUtc)
{
    // The constants turn into std::string when they bind to body, so one lambda serves both them
    // and the string that core returns.
    auto part = [](const char *name, const std::string &body) { return Part{name, kDeclaration + body}; };
    // The order here is the order of the entries in the archive. The names are exact:
    // [Content_Types].xml and _rels/.rels are fixed by the package format, and
    // xl/_rels/workbook.xml.rels belongs to xl/workbook.xml through its folder and name.
    return {part("[Content_Types].xml", kContentTypes), part("_rels/.rels", kPackageRels),
            part("docProps/app.xml", kApp), part("docProps/core.xml", core(createdUtc)),
            part("xl/workbook.xml", kWorkbook), part("xl/_rels/workbook.xml.rels", kWorkbookRels),
            part("xl/styles.xml", kStyles)};
}
