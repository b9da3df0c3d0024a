// From a drop to the list page shown with its columns sized, on a generated file of 1,000,000
// lines of 10 fields (a fifth of them quoted, some with delimiters, doubled quotes and line
// ends inside). Prints the times and what the list adds to the reader's memory. Then the same
// path for a file whose data line is very wide (a header and one line of 1,000,000 fields), and
// for a line of 300,000 commas.
// Arguments: the number of lines, then the number of fields of the wide line.
#include "App.h"
#include "BenchData.h"
#include "CSVFileTypes.h"
#include "Common.h"
#include "FontMeasurer.h"
#include "ListBox.h"
#include "Main.h"
#include "ccDropFile.h"
#include "ccTheList.h"
#include "tqCSVIn.h"
#include "tqExtendsListbox.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QCheckBox>
#include <QFile>
#include <QMimeData>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <malloc.h>

namespace {

long long rssBytes()
{
    return BenchData::statusKiB("VmRSS:") * 1024LL;
}

QByteArray makeFile(int lines)
{
    static const char *const words[] = {"alpha", "Berlin", "carrot", "delta", "Émile", "forty", "green", "house",
                                        "index", "jazz", "kilo", "London", "Müller", "night", "orange", "Paris"};
    QRandomGenerator rng(20240601);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(lines) * 90);
    out += "id,name,city,amount,date,code,note,count,ratio,flag\n";
    for (int i = 0; i < lines; ++i) {
        for (int c = 0; c < 10; ++c) {
            if (c)
                out += ',';
            QByteArray field;
            switch (c) {
            case 0: field = QByteArray::number(i); break;
            case 1: field = QByteArray(words[rng.bounded(16)]) + ' ' + words[rng.bounded(16)]; break;
            case 2: field = words[rng.bounded(16)]; break;
            case 3: field = QByteArray::number(rng.bounded(100000) / 100.0, 'f', 2); break;
            case 4: field = QByteArray::number(2000 + rng.bounded(25)) + '-' + QByteArray::number(1 + rng.bounded(12)) + '-' +
                            QByteArray::number(1 + rng.bounded(28));
                break;
            case 5: field = QByteArray::number(rng.bounded(1u << 30), 16).toUpper(); break;
            case 6: field = QByteArray(words[rng.bounded(16)]) + " and " + words[rng.bounded(16)]; break;
            case 7: field = QByteArray::number(rng.bounded(1000)); break;
            case 8: field = QByteArray::number(rng.generateDouble(), 'g', 6); break;
            default: field = rng.bounded(2) ? "yes" : "no"; break;
            }
            if (rng.bounded(5) == 0) {
                const int kind = rng.bounded(4);
                if (kind == 1)
                    field += ", more";
                else if (kind == 2)
                    field += " \"\"quoted\"\"";
                else if (kind == 3)
                    field += "\nsecond line";
                out += '"' + field + '"';
            } else {
                out += field;
            }
        }
        out += '\n';
    }
    return out;
}

// A header line and one data line, each of the given number of fields.
QByteArray makeWideFile(int fields)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(fields) * 16);
    for (int line = 0; line < 2; ++line) {
        for (int c = 0; c < fields; ++c) {
            if (c)
                out += ',';
            out += line == 0 ? 'h' : 'v';
            out += QByteArray::number(c);
        }
        out += '\n';
    }
    return out;
}

void sendDrop(QWidget *target, const QString &path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int wideFields = argc > 2 ? std::atoi(argv[2]) : 1000000;
    CSVFileTypes::Register();
    App app(argc, argv);
    Main::UpdateCheck = [](const QString &) {};
    Main *w = Main::instance();
    QApplication::processEvents();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.csv"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(makeFile(lines)) < 0)
            return 1;
        std::printf("file: %d lines x 10 fields, %.1f MB\n", lines, f.size() / 1e6);
    }

    // Reader alone, then the list on top of it: time and memory of each.
    malloc_trim(0);
    const long long rss0 = rssBytes();
    QElapsedTimer t;
    t.start();
    auto reader = std::make_shared<tqCSVIn>();
    reader->setFirstLineHeader(true);
    reader->setInFile(path);
    const double loadMs = t.nsecsElapsed() / 1e6;
    malloc_trim(0);
    const long long rss1 = rssBytes();
    Common::CSV = reader;
    t.restart();
    w->ppMain()->setCurrentIndex(Main::kListPage);
    const double updateMs = t.nsecsElapsed() / 1e6;
    QApplication::processEvents();
    malloc_trim(0);
    const long long rss2 = rssBytes();

    ListBox *list = w->TheList()->lbCSV();
    double sizingMs = 1e9;
    for (int i = 0; i < 3; ++i) {
        t.restart();
        tqExtendsListbox::ResizeAlways(*list);
        sizingMs = std::min(sizingMs, t.nsecsElapsed() / 1e6);
    }
    FontMeasurer probe(list->font());
    double splitMs;
    {
        // The reader's share of the sizing: splitting every line.
        std::vector<std::string_view> cells;
        std::string scratch;
        size_t bytes = 0;
        t.restart();
        for (qint64 r = 0; r < Common::CSV->NumberLines(); ++r) {
            Common::CSV->FieldsUtf8(r, cells, scratch);
            for (const auto &c : cells)
                bytes += c.size();
        }
        splitMs = t.nsecsElapsed() / 1e6;
        std::printf("(%zu field bytes)\n", bytes);
    }

    t.restart();
    list->scrollToBottom();
    list->repaint();
    QApplication::processEvents();
    const double scrollMs = t.nsecsElapsed() / 1e6;

    // The whole path as the user has it, from the drop page with nothing loaded: drop, read, list
    // shown with sized columns.
    const auto timedDrop = [w, list](const QString &file) {
        w->ppMain()->setCurrentIndex(Main::kDropPage);
        Common::CSV.reset();
        list->DeleteAllRows();
        malloc_trim(0);
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        sendDrop(w->DropFile(), file);
        w->repaint();
        QApplication::processEvents();
        return clock.nsecsElapsed() / 1e6;
    };
    reader.reset();
    const double dropMs = timedDrop(path);

    std::printf("reader load:                 %8.1f ms\n", loadMs);
    std::printf("list update incl. sizing:    %8.1f ms\n", updateMs);
    std::printf("column sizing alone (best):  %8.1f ms   (ASCII table %s)\n", sizingMs,
                probe.UsesAsciiTable() ? "used" : "not usable, whole-text measuring");
    std::printf("  of which splitting lines:  %8.1f ms\n", splitMs);
    std::printf("drop to list shown:          %8.1f ms\n", dropMs);
    std::printf("scroll to last row + paint:  %8.1f ms\n", scrollMs);
    std::printf("reader memory:               %8.1f MB (reader's own count %.1f MB)\n", (rss1 - rss0) / 1e6,
                Common::CSV ? Common::CSV->MemoryBytes() / 1e6 : 0.0);
    std::printf("list adds:                   %8.1f MB (%.1f%% of the reader)\n", (rss2 - rss1) / 1e6,
                100.0 * static_cast<double>(rss2 - rss1) / static_cast<double>(rss1 - rss0));
    std::printf("column widths: %s\n", qPrintable(w->TheList()->lbCSV()->ColumnWidths().left(200)));

    // One very wide line: every column is sized and laid out, however few can be seen.
    const QString widePath = dir.filePath(QStringLiteral("wide.csv"));
    {
        QFile f(widePath);
        if (!f.open(QIODevice::WriteOnly) || f.write(makeWideFile(wideFields)) < 0)
            return 1;
        std::printf("wide file: a header and 1 line of %d fields, %.1f MB\n", wideFields, f.size() / 1e6);
    }
    const double wideMs = timedDrop(widePath);
    t.restart();
    tqExtendsListbox::ResizeAlways(*list);
    QApplication::processEvents();
    const double wideSizingMs = t.nsecsElapsed() / 1e6;
    std::printf("wide line, drop to list shown: %8.1f ms (%d columns)\n", wideMs, list->ColumnCount());
    std::printf("wide line, sizing again:       %8.1f ms\n", wideSizingMs);

    // A line of nothing but delimiters: every column but the last is empty and hidden.
    const QString commasPath = dir.filePath(QStringLiteral("commas.csv"));
    {
        QFile f(commasPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(300000, ',') + '\n') < 0)
            return 1;
    }
    w->ppMain()->setCurrentIndex(Main::kDropPage);
    Common::CSV.reset();
    list->DeleteAllRows();
    QApplication::processEvents();
    w->DropFile()->cbHeader()->setChecked(false);
    t.restart();
    sendDrop(w->DropFile(), commasPath);
    w->repaint();
    QApplication::processEvents();
    std::printf("300,000 commas, drop to list shown: %8.1f ms (%d columns)\n", t.nsecsElapsed() / 1e6, list->ColumnCount());
    Main::destroyInstance();
    Common::CSV.reset();
    return 0;
}
