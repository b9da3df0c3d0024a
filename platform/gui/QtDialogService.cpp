#include "QtDialogService.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

void QtDialogService::ShowMessage(const QString &message, const QString &explanation)
{
    QMessageBox box(QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(explanation);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

DialogService::Answer QtDialogService::Ask(const QString &message, const QString &explanation,
                                           const QString &actionButton, const QString &cancelButton)
{
    // Questions stand on their own, application-modal, not attached to a window: the update
    // check asks before the main window has finished opening.
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(explanation);
    QPushButton *action = box.addButton(actionButton, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(cancelButton, QMessageBox::RejectRole);
    box.setDefaultButton(action);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == action ? Answer::Action : Answer::Cancel;
}

QString QtDialogService::GetSaveFile(const QString &title, const QString &defaultName, const QString &filter)
{
    // A file-type filter given as extensions (".xlsx", several joined by ";") becomes the
    // dialog's name patterns; the dialog would otherwise match only a file named ".xlsx".
    QString nameFilter = filter;
    if (filter.startsWith(QLatin1Char('.')) && !filter.contains(QLatin1Char('('))) {
        QStringList patterns;
        for (const QString &extension : filter.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            patterns << QLatin1Char('*') + extension.trimmed();
        nameFilter = QStringLiteral("%1 (%2)").arg(filter, patterns.join(QLatin1Char(' ')));
    }
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, defaultName, nameFilter);
}
