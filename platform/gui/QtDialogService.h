#pragma once
// The real dialogs: QMessageBox and QFileDialog, parented to the active window. Message boxes
// carry the title they are given and show every text as plain text; the save dialog opens where
// the last file was saved, as a desktop's own save dialog does.
#include "DialogService.h"

class QtDialogService final : public DialogService
{
public:
    explicit QtDialogService(const QString &messageTitle = QString());

    void ShowMessage(const QString &message, const QString &explanation) override;
    Answer Ask(const QString &message, const QString &explanation, const QString &actionButton,
               const QString &cancelButton) override;
    QString GetSaveFile(const QString &title, const QString &defaultName, const QString &filter) override;

private:
    QString mMessageTitle;
    QString mLastSaveFolder; // empty until a file was chosen: the dialog then starts in the working folder
};
