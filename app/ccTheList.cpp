#include "ccTheList.h"

#include "CSVListSource.h"
#include "Common.h"
#include "DialogService.h"
#include "EdgeLocks.h"
#include "FontMeasurer.h"
#include "ListBox.h"
#include "Main.h"
#include "RuntimeException.h"
#include "WorkbookWriter.h"
#include "tqCSVIn.h"
#include "tqExtendsListbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QStackedWidget>

#include <exception>

namespace {

// The platform's small system font: the system family, a little smaller than the standard size.
QFont smallSystemFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    return FontMeasurer::PlainFont(f);
}

QPushButton *button(QWidget *parent, const QString &name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setFont(QApplication::font());
    b->setDefault(false);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

} // namespace

ccTheList::ccTheList(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TheList"));
    setGeometry(0, 0, 300, 300);
    setFocusPolicy(Qt::NoFocus);

    list = new ListBox(this);
    list->setObjectName(QStringLiteral("lbCSV"));
    list->setGeometry(0, 0, 300, 267);
    list->setFrameShape(QFrame::StyledPanel);
    list->setColumnCount(1);
    list->setColumnWidths(QString());
    list->setHasHeading(false);
    list->setDefaultRowHeight(20);
    list->setFont(smallSystemFont());
    // Headings are measured bold in the list's font, so they are drawn that way too.
    QFont headingFont = list->font();
    headingFont.setBold(true);
    list->horizontalHeader()->setFont(headingFont);
    EdgeLocks::Lock(list, true, true, true, true);

    back = button(this, QStringLiteral("btnBack"), QStringLiteral("<< Back"));
    back->setGeometry(0, 279, 80, 20);
    EdgeLocks::Lock(back, true, false, false, true);

    excel = button(this, QStringLiteral("btnExcel"), QStringLiteral("To Excel"));
    excel->setGeometry(220, 279, 80, 20);
    EdgeLocks::Lock(excel, false, false, true, true);

    setTabOrder(list, back);
    setTabOrder(back, excel);
    connect(back, &QPushButton::clicked, this, &ccTheList::btnBack_Action);
    connect(excel, &QPushButton::clicked, this, &ccTheList::btnExcel_Action);
}

void ccTheList::Update()
{
    list->DeleteAllRows();
    const std::shared_ptr<tqCSVIn> reader = Common::CSV;
    if (!reader) {
        list->setHasHeading(false);
        list->setHeadings({});
        return;
    }

    // The first data line decides the number of columns. Without data lines the header (if any)
    // still shows, over no rows.
    int columns = 1;
    if (reader->NumberLines() > 0)
        columns = static_cast<int>(reader->FieldsInLine(0).size());
    else if (reader->FirstLineHeader() && !reader->Header.isEmpty())
        columns = static_cast<int>(reader->Header.size());
    list->setColumnCount(qMax(1, columns));

    list->setHasHeading(reader->FirstLineHeader());
    list->setHeadings(reader->FirstLineHeader() ? reader->Header : QStringList());
    list->setSource(std::make_shared<CSVListSource>(reader));
    tqExtendsListbox::ResizeAlways(*list);
}

void ccTheList::btnBack_Action()
{
    Main::instance()->ppMain()->setCurrentIndex(Main::kDropPage);
}

void ccTheList::btnExcel_Action()
{
    const QString target = DialogService::instance().GetSaveFile(QStringLiteral("Save Workbook"),
                                                                  QStringLiteral("Untitled.xlsx"), QStringLiteral(".xlsx"));
    if (target.isEmpty())
        return;
    DoExcel(target);
}

void ccTheList::DoExcel(const QString &target)
{
    const std::shared_ptr<tqCSVIn> reader = Common::CSV;
    if (!reader)
        return;
    // A large file takes a while and the export runs here, in the button's handler.
    struct WaitCursor
    {
        WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
        ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    };
    WorkbookWriter::Report report;
    bool failed = false;
    QString failure;
    {
        const WaitCursor waiting;
        // The export holds the main thread for its length: the save dialog's place and the page are
        // painted first, so the window does not show the dialog's ghost meanwhile. User input stays
        // queued until the export is done.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        window()->repaint();
        try {
            report = WorkbookWriter::Write(*reader, target);
        } catch (const RuntimeException &e) {
            failed = true;
            failure = e.Message();
        } catch (const std::exception &e) {
            // Running out of memory on a huge file ends the export, not the program.
            failed = true;
            failure = QString::fromLocal8Bit(e.what());
        }
    }

    if (failed)
        DialogService::instance().ShowMessage(QStringLiteral("The workbook could not be written."), failure);
    else if (!report.IsEmpty())
        DialogService::instance().ShowMessage(
            QStringLiteral("The workbook was written, but not all of the file fits into it."), report.Text());
}
