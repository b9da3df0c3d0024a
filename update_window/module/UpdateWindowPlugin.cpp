/*
 * Passes the module's calls to the one shared update window, keeping no state here.
 */
#include "UpdateWindowPlugin.h"

#include "OvraUpdateWindow.h"

void UpdateWindowPlugin::ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates)
{
    OvraUpdateWindow::instance()->ChooseUpdate(checker, updates);
}

QWidget *UpdateWindowPlugin::ExistingUpdateWindow()
{
    // Asking never opens the window.
    return OvraUpdateWindow::existing();
}
