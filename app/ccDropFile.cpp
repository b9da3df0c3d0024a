/*
 * Builds the drop page from fixed design positions and turns one dropped file into a call of
 * Common::DoFile. Drag enter, drag move and drop all ask Accepts, so the cursor shown during the
 * drag agrees with what the drop does. A drop is only queued: Event_DropObject runs later from the
 * event loop and reads the delimiter field and the header box at that moment. The constructor must
 * have built those controls before Event_Open lets drops in, which is why it calls it last.
 */
#include "ccDropFile.h"

#include "CSVFileTypes.h"
#include "ColorWord.h"
#include "Common.h"
#include "DialogService.h"
#include "EdgeLocks.h"
#include "RoundRectangle.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

namespace {

// A pixelSize of 0 or less leaves the application font at its own size; the heading label asks for
// 18, the other controls for 0.
QFont systemFont(int pixelSize)
{
    QFont f = QApplication::font();
    if (pixelSize > 0)
        f.setPixelSize(pixelSize);
    return f;
}

QLabel *plainLabel(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(parent);
    // Plain text is set before the text itself, so Qt does not guess from the content whether to
    // read it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(false);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// Labels draw with the WindowText role and edit fields with Text; setting both lets one helper
// serve either kind of widget.
void setTextColour(QWidget *w, std::uint32_t word)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorWord::ToColor(word));
    p.setColor(QPalette::Text, ColorWord::ToColor(word));
    w->setPalette(p);
}

} // namespace

ccDropFile::ccDropFile(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DropFile"));
    setGeometry(0, 0, 394, 334);
    setFocusPolicy(Qt::NoFocus);

    rect = new RoundRectangle(this);
    rect->setObjectName(QStringLiteral("RoundRectangle1"));
    rect->setGeometry(20, 20, 354, 294);
    rect->FillColor = 0x00FFFFFF;
    rect->BorderWidth = 1;
    rect->BorderColor = 0x00000000;
    rect->OvalWidth = 16;
    rect->OvalHeight = 16;
    EdgeLocks::Lock(rect, true, true, true, true);

    // The controls inside the frame: their design places are in this container's coordinates.
    const QPoint origin = rect->pos();

    label1 = plainLabel(rect, QStringLiteral("Drop a CSV File here."));
    label1->setObjectName(QStringLiteral("Label1"));
    // A child's geometry counts from its parent's corner, so the frame's position is taken off:
    // (40, 40) less (20, 20) puts the label at (20, 20) inside the frame.
    label1->setGeometry(QRect(QPoint(40, 40) - origin, QSize(314, 201)));
    label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label1->setFont(systemFont(18));
    setTextColour(label1, 0x000000FF);
    EdgeLocks::Lock(label1, true, true, true, true);

    label2 = plainLabel(rect, QStringLiteral("Delimiter"));
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(QRect(QPoint(48, 274) - origin, QSize(66, 20)));
    label2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label2->setFont(systemFont(0));
    setTextColour(label2, 0x00000000);
    EdgeLocks::Lock(label2, true, false, false, true);

    delim = new QLineEdit(rect);
    delim->setObjectName(QStringLiteral("txtDelim"));
    delim->setGeometry(QRect(QPoint(126, 273) - origin, QSize(32, 22)));
    delim->setAlignment(Qt::AlignCenter);
    delim->setFont(systemFont(0));
    delim->setFrame(true);
    {
        QPalette p = delim->palette();
        p.setColor(QPalette::Text, ColorWord::ToColor(0x00000000));
        p.setColor(QPalette::Base, ColorWord::ToColor(0x00FFFFFF));
        delim->setPalette(p);
    }
    delim->setFocusPolicy(Qt::StrongFocus);
    // A drop anywhere on the page is a file for the page: a line edit would paste the address
    // of a dragged file that also carries text.
    delim->setAcceptDrops(false);
    EdgeLocks::Lock(delim, true, false, false, true);

    header = new QCheckBox(QStringLiteral("First Line Header"), rect);
    header->setObjectName(QStringLiteral("cbHeader"));
    header->setGeometry(QRect(QPoint(181, 274) - origin, QSize(133, 20)));
    header->setFont(systemFont(0));
    header->setChecked(true);
    header->setFocusPolicy(Qt::StrongFocus);
    EdgeLocks::Lock(header, true, false, false, true);

    setTabOrder(delim, header);
    Event_Open();
}

void ccDropFile::Event_Open()
{
    // Only file drops of the accepted types are taken (see Accepts).
    setAcceptDrops(true);
}

// Only the first address decides, as only the first is handled later. A dragged web link is let
// through here, is queued by dropEvent and ends in the "File not correct." message; a local file
// of another type is refused during the drag and gets no message.
bool ccDropFile::Accepts(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return false;
    const QUrl &first = urls.first();
    if (!first.isLocalFile())
        return true;
    return CSVFileTypes::Conforms(first.toLocalFile(), CSVFileTypes::All);
}

void ccDropFile::dragEnterEvent(QDragEnterEvent *event)
{
    if (Accepts(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Judged anew on each move from the data alone, so the answer is the same all over the page.
void ccDropFile::dragMoveEvent(QDragMoveEvent *event)
{
    if (Accepts(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ccDropFile::dropEvent(QDropEvent *event)
{
    if (!Accepts(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The program the file came from waits in its drag until this returns; answer it first, so
    // that reading the file and any message about it do not hold that program up.
    const QList<QUrl> urls = event->mimeData()->urls();
    // The addresses are captured by value because the event's data is not to be used after the
    // handler returns. Naming this as the context drops the queued call if the page is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this, urls] { Event_DropObject(urls); }, Qt::QueuedConnection);
}

void ccDropFile::Event_DropObject(const QList<QUrl> &urls)
{
    // Short-circuit order matters: first() may only be called on a list that is not empty. The
    // method is public, so it checks this itself and does not rely on Accepts.
    if (urls.isEmpty() || !urls.first().isLocalFile() || urls.first().toLocalFile().isEmpty()) {
        DialogService::instance().ShowMessage(QStringLiteral("File not correct."), QString());
        return;
    }
    // Trimming also removes a lone space or tab, so either one typed as the delimiter arrives as
    // an empty string.
    Common::DoFile(urls.first().toLocalFile(), delim->text().trimmed(), header->isChecked());
}
