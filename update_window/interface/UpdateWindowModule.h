#pragma once
// What the program asks of the update-window module, the plugin that carries the update window and
// its web view. The program loads it only when the window is first needed, so that a start that
// never opens the window never pays for the web engine.
#include "UpdateWindowService.h"

#include <QtPlugin>

#include <memory>

class QWidget;

class UpdateWindowModule
{
public:
    virtual ~UpdateWindowModule() = default;

    // Takes the shared update window (creating, and so showing, it when there is none) and hands it
    // the checker and the offered releases.
    virtual void ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates) = 0;
    // The shared update window when there is one; creates none.
    virtual QWidget *ExistingUpdateWindow() = 0;
};

// The version at the end changes whenever the interface does: a module built against another
// interface is then refused on loading instead of being called wrongly.
#define TolvaroUpdateWindowModule_iid "org.tolvaro.UpdateWindowModule/1"
Q_DECLARE_INTERFACE(UpdateWindowModule, TolvaroUpdateWindowModule_iid)
