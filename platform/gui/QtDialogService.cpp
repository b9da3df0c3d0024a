#include "QtDialogService.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Texts come from files and the network: a name like "<h1>a</h1>.csv" must show as written.
// Qt guesses the format of the informative text, and has no setting for it but its label.
void setPlainTexts(QMessageBox &box, const QString &title, const QString &message, const QString &explanation)
{
    if (!title.isEmpty())
        box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(explanation);
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}

// A short message makes a narrow box: a window manager then cuts the title down to its first
// letter beside its buttons, and the explanation below wraps at that width, a path in it right
// after its first "/". The box is given room for the title and for the explanation's longest line,
// up to the width at which Qt itself starts to wrap a message. The box sizes itself to its layout,
// which it makes anew whenever its buttons change: so this comes last.
void giveTextsRoom(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    const QFontMetrics metrics = box.fontMetrics();
    int room = 0;
    if (!box.windowTitle().isEmpty())
        room = metrics.horizontalAdvance(box.windowTitle()) + 4 * metrics.height() + 120;
    int widest = 0;
    for (const QString &line : box.informativeText().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QScreen *screen = box.screen();
    const int softLimit = std::min(screen ? screen->availableGeometry().width() / 2 : 500, 500);
    // The text stands beside the box's icon column, so the room is the text's plus a margin.
    room = std::max(room, std::min(widest, softLimit) + 4 * metrics.height());
    if (room > 0)
        grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

QtDialogService::QtDialogService(const QString &messageTitle)
    : mMessageTitle(messageTitle)
{
}

void QtDialogService::ShowMessage(const QString &message, const QString &explanation)
{
    QMessageBox box(QApplication::activeWindow());
    setPlainTexts(box, mMessageTitle, message, explanation);
    box.setStandardButtons(QMessageBox::Ok);
    giveTextsRoom(box);
    box.exec();
}

DialogService::Answer QtDialogService::Ask(const QString &message, const QString &explanation,
                                           const QString &actionButton, const QString &cancelButton)
{
    // Questions stand on their own, application-modal, not attached to a window: the update
    // check asks before the main window has finished opening.
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    setPlainTexts(box, mMessageTitle, message, explanation);
    QPushButton *action = box.addButton(actionButton, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(cancelButton, QMessageBox::RejectRole);
    box.setDefaultButton(action);
    box.setEscapeButton(cancel);
    giveTextsRoom(box);
    box.exec();
    return box.clickedButton() == action ? Answer::Action : Answer::Cancel;
}

QString QtDialogService::GetSaveFile(const QString &title, const QString &defaultName, const QString &filter)
{
    // A file-type filter given as extensions (".xlsx", several joined by ";") becomes the
    // dialog's name patterns; the dialog would otherwise match only a file named ".xlsx".
    QString nameFilter = filter;
    QString suffix;
    if (filter.startsWith(QLatin1Char('.')) && !filter.contains(QLatin1Char('('))) {
        const QStringList extensions = filter.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QStringList patterns;
        for (const QString &extension : extensions)
            patterns << QLatin1Char('*') + extension.trimmed();
        nameFilter = QStringLiteral("%1 (%2)").arg(filter, patterns.join(QLatin1Char(' ')));
        suffix = extensions.value(0).trimmed().mid(1);
    }
    const QString start = QFileInfo(defaultName).isRelative() ? QDir(StartFolder()).filePath(defaultName) : defaultName;
    QFileDialog dialog(QApplication::activeWindow(), title, start, nameFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension gets the filter's; one typed with another is kept. The
    // dialog adds it before it asks whether to replace an existing file.
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QString chosen = dialog.selectedFiles().value(0);
    if (!chosen.isEmpty())
        mLastSaveFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}

QString QtDialogService::StartFolder() const
{
    // A second export should not make the user find the folder again.
    if (!mLastSaveFolder.isEmpty() && QDir(mLastSaveFolder).exists())
        return mLastSaveFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        return documents;
    return QDir::homePath();
}
