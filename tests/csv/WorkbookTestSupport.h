#pragma once
// What the workbook writer's test programs share: a folder for their files, exports of CSV bytes
// with the writer's options, and readers of the workbooks: openpyxl for cells, formats and widths,
// the sheet XML for the zip64 fields and headers, Python's XML parser and a digest of the cells
// for sheets too large to load whole, and unzip's own test of the archive.
#include "TestFiles.h"
#include "WorkbookWriter.h"
#include "tqCSVIn.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>

using Cells = QMap<QString, QString>; // "row,column" -> text

namespace WorkbookScripts {

// Prints, per workbook, the sheet names, zoom, every cell that has a value or a style (value,
// type, bold, solid fill colour, alignments, wrap), the column ranges with widths, the sheet XML
// whether the archive's entries carry zip64 extra fields, and whether every local header gives the
// CRC and sizes of the central directory.
inline constexpr char kReadBack[] = R"PY(
import json, re, struct, sys, zipfile, openpyxl
out = []
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.has_style:
                continue
            cells["%d,%d" % (c.row - 1, c.column - 1)] = [
                c.value, c.data_type, bool(c.font.b),
                c.fill.fgColor.rgb if c.fill.fill_type == "solid" else "",
                c.alignment.horizontal or "", c.alignment.vertical or "", bool(c.alignment.wrap_text)]
    z = zipfile.ZipFile(path)
    sheet = z.read("xl/worksheets/sheet1.xml").decode("utf-8")
    cols = [[int(a), int(b), float(w)] for a, b, w in
            re.findall(r'<col min="(\d+)" max="(\d+)" width="([0-9.]+)"', sheet)]
    zip64 = False
    agree = True
    with open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset + 14)
            crc, csize, usize, name_len, extra_len = struct.unpack("<IIIHH", f.read(16))
            f.seek(name_len, 1)
            extra = f.read(extra_len)
            while len(extra) >= 4:
                tag, size = struct.unpack("<HH", extra[:4])
                zip64 = zip64 or tag == 1
                if tag == 1 and size >= 16:
                    usize, csize = struct.unpack("<QQ", extra[4:20])
                extra = extra[4 + size:]
            agree = agree and (crc, csize, usize) == (info.CRC, info.compress_size, info.file_size)
    out.append({"sheets": wb.sheetnames, "zoom": ws.sheet_view.zoomScale, "cells": cells,
                "cols": cols, "xml": sheet, "zip64": zip64, "headersAgree": agree})
print(json.dumps(out))
)PY";

// A quicker look for sheets too large for openpyxl: per workbook the number of cells, a digest of
// their references and texts in order, the column ranges and the zoom, read from the sheet XML.
inline constexpr char kCellDigest[] = R"PY(
import hashlib, json, re, sys, zipfile
cell = re.compile(rb'<c r="([A-Z]+[0-9]+)" s="[0-9]+"(?:/>| t="inlineStr"><is><t(?: xml:space="preserve")?>(.*?)</t></is></c>)', re.S)
out = []
for path in sys.argv[1:]:
    sheet = zipfile.ZipFile(path).read("xl/worksheets/sheet1.xml")
    digest = hashlib.sha256()
    count = 0
    for m in cell.finditer(sheet):
        digest.update(m.group(1) + b"\0" + (m.group(2) or b"") + b"\1")
        count += 1
    cols = re.findall(rb'<col min="(\d+)" max="(\d+)" width="([0-9.]+)"', sheet)
    zoom = re.search(rb'zoomScale="(\d+)"', sheet)
    out.append({"count": count, "digest": digest.hexdigest(), "cols": [[c.decode() for c in t] for t in cols],
                "zoom": zoom.group(1).decode() if zoom else ""})
print(json.dumps(out))
)PY";

// For sheets too large to read back whole: the sheet XML parsed by Python's own XML parser (so it
// must be well formed), the number of cells, and the texts of the cells asked for
// ("row,column", 0-based), read in one pass without keeping the sheet.
inline constexpr char kCellsAt[] = R"PY(
import json, re, sys, zipfile
import xml.etree.ElementTree as ET
wanted = set(json.loads(sys.argv[1]))
out = []
for path in sys.argv[2:]:
    found, count = {}, 0
    with zipfile.ZipFile(path).open("xl/worksheets/sheet1.xml") as sheet:
        for event, el in ET.iterparse(sheet):
            if not el.tag.endswith("}c"):
                continue
            text = "".join(t.text or "" for t in el.iter() if t.tag.endswith("}t"))
            count += 1
            letters, digits = re.match("([A-Z]+)([0-9]+)$", el.get("r")).groups()
            column = 0
            for ch in letters:
                column = column * 26 + ord(ch) - 64
            key = "%d,%d" % (int(digits) - 1, column - 1)
            if key in wanted:
                found[key] = text
            el.clear()
    out.append({"count": count, "cells": found})
print(json.dumps(out))
)PY";

} // namespace WorkbookScripts

// The base of every writer test class: it has no test functions of its own.
class WorkbookFixture : public QObject
{
protected:
    QTemporaryDir dir;
    int fileNumber = 0;

    QString writeCsv(const QByteArray &bytes)
    {
        return TestFiles::Write(dir.filePath(QStringLiteral("in%1.csv").arg(++fileNumber)), bytes);
    }

    void load(tqCSVIn &reader, const QByteArray &bytes, bool header)
    {
        reader.setFirstLineHeader(header);
        reader.setInFile(writeCsv(bytes));
    }

    // Exports bytes read as CSV into a fresh workbook and returns its path.
    QString exportBytes(const QByteArray &bytes, bool header, WorkbookWriter::Report *report = nullptr,
                        const WorkbookWriter::Options &options = {})
    {
        tqCSVIn reader;
        load(reader, bytes, header);
        const QString out = dir.filePath(QStringLiteral("out%1.xlsx").arg(++fileNumber));
        const WorkbookWriter::Report r = WorkbookWriter::Write(reader, out, options);
        if (report)
            *report = r;
        return out;
    }

    // The JSON array a script prints about the workbooks at paths.
    static QJsonArray runOver(const char *script, const QStringList &paths)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + paths);
        if (!python.waitForFinished(120000) || python.exitCode() != 0)
            qWarning("%s", python.readAllStandardError().constData());
        return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    }

    static QJsonArray readBack(const QStringList &paths) { return runOver(WorkbookScripts::kReadBack, paths); }

    static QJsonArray cellDigests(const QStringList &paths) { return runOver(WorkbookScripts::kCellDigest, paths); }

    // Per workbook: {"count": cells, "cells": {"row,column": text}} for the cells asked for.
    static QJsonArray cellsAt(const QStringList &keys, const QStringList &paths)
    {
        return runOver(WorkbookScripts::kCellsAt, QStringList{QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact))} + paths);
    }

    static QJsonObject readBack(const QString &path)
    {
        const QJsonArray all = readBack(QStringList{path});
        return all.isEmpty() ? QJsonObject() : all.first().toObject();
    }

    static Cells values(const QJsonObject &book)
    {
        Cells out;
        const QJsonObject cells = book.value(QStringLiteral("cells")).toObject();
        for (auto it = cells.begin(); it != cells.end(); ++it)
            out.insert(it.key(), it.value().toArray().at(0).toString());
        return out;
    }

    QStringList filesIn(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // unzip's own test of every entry; "" when it passes, else what it said.
    static QString unzipTest(const QString &path)
    {
        QProcess unzip;
        unzip.start(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-tq"), path});
        if (!unzip.waitForFinished(120000))
            return QStringLiteral("unzip did not finish");
        if (unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0)
            return {};
        return QString::fromLocal8Bit(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    }
};
