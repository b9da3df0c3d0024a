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
    QMessageBox box(QApplication::activeWindow());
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
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, defaultName, filter);
}
