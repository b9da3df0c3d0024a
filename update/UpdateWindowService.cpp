/*
 * Keeps one replaceable pointer to the service in use, falling back to a do-nothing
 * implementation.
 */
#include "UpdateWindowService.h"

namespace Ovra {

namespace {

class NoUpdateWindow final : public UpdateWindowService
{
public:
    bool UpdateWindowIsOpen() const override { return false; }
    void ChooseUpdate(const std::shared_ptr<UpdateChecker> &, UpdateList &) override {}
};

NoUpdateWindow noWindow;
// Never null, so instance() dereferences it unchecked; an installed service must be replaced here
// before it is destroyed.
UpdateWindowService *current = &noWindow;

} // namespace

UpdateWindowService::~UpdateWindowService() = default;

UpdateWindowService &UpdateWindowService::instance()
{
    return *current;
}

void UpdateWindowService::setInstance(UpdateWindowService *service)
{
    current = service ? service : &noWindow;
}

} // namespace Ovra
