#pragma once
// A question modal to one window: a message, an action button with the given caption and a cancel
// button with the platform's standard caption. The program asks through Qt; tests install their
// own answers.
#include "DialogService.h"

#include <QString>

class QWidget;

class WindowQuestion
{
public:
    virtual ~WindowQuestion();

    // Waits for the answer; Cancel also when the question is closed without a button.
    virtual DialogService::Answer AskWithin(QWidget *window, const QString &message, const QString &actionButton) = 0;

    // The question in use: Qt's unless setInstance installed another (not taking ownership;
    // nullptr restores Qt's).
    static WindowQuestion &instance();
    static void setInstance(WindowQuestion *question);
};

// The Qt question: a QMessageBox sheet-modal to the window, its text plain.
class QtWindowQuestion final : public WindowQuestion
{
public:
    DialogService::Answer AskWithin(QWidget *window, const QString &message, const QString &actionButton) override;
};
