#pragma once
// A dialog service for tests, installed for as long as it lives: records every message shown,
// answers every question with "Cancel" and every save dialog with no file.
#include "DialogService.h"

#include <QStringList>

class RecordingDialogs final : public DialogService
{
public:
    RecordingDialogs() { DialogService::setInstance(this); }
    ~RecordingDialogs() override { DialogService::setInstance(nullptr); }

    void ShowMessage(const QString &message, const QString &explanation) override
    {
        messages << message;
        explanations << explanation;
    }
    Answer Ask(const QString &, const QString &, const QString &, const QString &) override { return Answer::Cancel; }
    QString GetSaveFile(const QString &, const QString &, const QString &) override { return {}; }

    QStringList messages;
    QStringList explanations;
};
