#include "WindowQuestion.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {
WindowQuestion *installed = nullptr;
}

WindowQuestion::~WindowQuestion() = default;

WindowQuestion &WindowQuestion::instance()
{
    static QtWindowQuestion qtQuestion;
    return installed ? *installed : qtQuestion;
}

void WindowQuestion::setInstance(WindowQuestion *question)
{
    installed = question;
}

DialogService::Answer QtWindowQuestion::AskWithin(QWidget *window, const QString &message, const QString &actionButton)
{
    // Made on the heap and watched: the window, and the box with it, may be deleted while the
    // question waits (the application quitting).
    const QPointer<QMessageBox> box = new QMessageBox(window);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    QPushButton *action = box->addButton(actionButton, QMessageBox::AcceptRole);
    // The cancel button keeps the platform's own caption.
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(action);
    box->setEscapeButton(cancel);
    box->exec();
    if (!box)
        return DialogService::Answer::Cancel;
    const bool proceed = box->clickedButton() == action;
    delete box.data();
    return proceed ? DialogService::Answer::Action : DialogService::Answer::Cancel;
}
