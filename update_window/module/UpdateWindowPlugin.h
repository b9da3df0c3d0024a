#pragma once
// The update-window module's entry: the plugin object the program finds in the module, serving
// the shared OvraUpdateWindow.
#include "UpdateWindowModule.h"

#include <QObject>

class UpdateWindowPlugin final : public QObject, public UpdateWindowModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TolvaroUpdateWindowModule_iid)
    Q_INTERFACES(UpdateWindowModule)

public:
    void ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates) override;
    QWidget *ExistingUpdateWindow() override;
};
