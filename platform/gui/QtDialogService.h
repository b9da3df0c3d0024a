#pragma once
// The real dialogs: QMessageBox and QFileDialog, parented to the active window. Message boxes
// carry the title they are given and show every text as plain text. The save dialog behaves as a
// desktop's own does: it opens in the user's documents folder (the home folder when there is none),
// after a save where the last file went, and gives a name typed without an extension the filter's.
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
    // The folder the save dialog opens in.
    QString StartFolder() const;

    QString mMessageTitle;
    QString mLastSaveFolder; // empty until a file was chosen
};
