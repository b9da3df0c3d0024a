/*
 * Keeps one process-wide pointer to the dialog service in use, which starts at a built-in silent
 * object and is never null.
 */
#include "DialogService.h"

namespace {

class SilentDialogService final : public DialogService
{
public:
    void ShowMessage(const QString &, const QString &) override {}
    Answer Ask(const QString &, const QString &, const QString &, const QString &) override { return Answer::Cancel; }
    QString GetSaveFile(const QString &, const QString &, const QString &) override { return {}; }
};

SilentDialogService silentService;
DialogService *current = &silentService;

} // namespace

DialogService::~DialogService() = default;

DialogService &DialogService::instance()
{
    return *current;
}

void DialogService::setInstance(DialogService *service)
{
    // Only the address is kept, so the caller must keep service alive until another is installed.
    current = service ? service : &silentService;
}
