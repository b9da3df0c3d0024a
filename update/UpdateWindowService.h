#pragma once
// How the update check reaches the update window, which lives above the engine. The application
// installs its implementation at start-up; without one no window is open and none is opened,
// which keeps the engine and its tests free of widgets.
#include <memory>
#include <vector>

namespace Ovra {

class UpdateChecker;
class UpdateInformation;

using UpdateList = std::vector<std::shared_ptr<UpdateInformation>>;

class UpdateWindowService
{
public:
    virtual ~UpdateWindowService();

    // True while an update window is among the open windows; makes no window.
    virtual bool UpdateWindowIsOpen() const = 0;
    // Takes the single update window (making, and so showing, it when there is none) and hands it
    // the checker, which it keeps, and the offered releases in update-list order, which it may
    // reorder. Returns at once; the window goes on through its own events.
    virtual void ChooseUpdate(const std::shared_ptr<UpdateChecker> &checker, UpdateList &updates) = 0;
    // At quit, while the application object still stands: closes the update window, if there is
    // one, so its close handler runs, and destroys it, so the checker it holds is released and saves
    // the preferences. Without a window it does nothing.
    virtual void CloseUpdateWindow() {}

    // The service in use. setInstance does not take ownership; nullptr restores the default.
    static UpdateWindowService &instance();
    static void setInstance(UpdateWindowService *service);
};

} // namespace Ovra
