/*
 * Turns a dropped file into the current reader and brings up the list page. The new reader is
 * prepared in a local pointer and replaces the shared one only after the file was accepted; the
 * main window then refreshes the list through its page change handler.
 */
#include "Common.h"

#include "DialogService.h"
#include "Main.h"
#include "RuntimeException.h"
#include "tqCSVIn.h"

#include <QFileInfo>
#include <QStackedWidget>

#include <new>

namespace Common {

std::shared_ptr<tqCSVIn> CSV;

namespace {

void reportUnreadable(const QString &path, const QString &reason)
{
    // A path ending in a slash has no file name, so the whole path is shown instead.
    const QString name = QFileInfo(path).fileName();
    DialogService::instance().ShowMessage(
        QStringLiteral("The file \"%1\" cannot be read.").arg(name.isEmpty() ? path : name), reason);
}

} // namespace

void DoFile(const QString &path, const QString &delimiterText, bool headerFlag)
{
    auto reader = std::make_shared<tqCSVIn>();
    if (!delimiterText.isEmpty())
        reader->setDelimiter(delimiterText);
    reader->setFirstLineHeader(headerFlag);
    try {
        reader->setInFile(path);
    } catch (const RuntimeException &e) {
        reportUnreadable(path, e.Message());
        return;
    } catch (const std::bad_alloc &) {
        reportUnreadable(path, QStringLiteral("There is not enough memory to read it."));
        return;
    }
    CSV = std::move(reader);
    // Turning to the list page fills the list; if it is already in front, fill it all the same.
    Main *window = Main::instance();
    QStackedWidget *pages = window->ppMain();
    // Setting the index that is already current emits no currentChanged, so the handler has to be
    // called directly.
    if (pages->currentIndex() == Main::kListPage)
        window->ppMain_Change(pages);
    else
        pages->setCurrentIndex(Main::kListPage);
}

} // namespace Common
