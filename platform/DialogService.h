#pragma once
// Message boxes and the save dialog, behind one small interface so that tests can answer them.
// The program installs the Qt implementation at start-up; without one, questions are answered
// with "cancel" and messages go nowhere, which keeps GUI-free code and tests quiet.
#include <QString>

class DialogService
{
public:
    enum class Answer { Action, Cancel };

    virtual ~DialogService();

    // An information or error message with an OK button.
    virtual void ShowMessage(const QString &message, const QString &explanation) = 0;
    // A question with an action button and a cancel button.
    virtual Answer Ask(const QString &message, const QString &explanation, const QString &actionButton,
                       const QString &cancelButton) = 0;
    // A save dialog; the chosen path, or "" when the user cancelled.
    virtual QString GetSaveFile(const QString &title, const QString &defaultName, const QString &filter) = 0;

    // The service in use. setInstance does not take ownership; nullptr restores the silent default.
    static DialogService &instance();
    static void setInstance(DialogService *service);
};
