#pragma once
// The application's side of the update check's window interface: whether an update window is
// open (any top-level window of the class OvraUpdateWindow), and handing releases to it. Until the
// update window is built, nothing is opened and the offered releases are let go.
#include "UpdateWindowService.h"

class UpdateWindowLink final : public Ovra::UpdateWindowService
{
public:
    bool UpdateWindowIsOpen() const override;
    void ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates) override;
};
