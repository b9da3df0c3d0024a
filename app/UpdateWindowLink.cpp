#include "UpdateWindowLink.h"

#include <QApplication>
#include <QWidget>

bool UpdateWindowLink::UpdateWindowIsOpen() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        if (window->isVisible() && window->inherits("OvraUpdateWindow"))
            return true;
    }
    return false;
}

void UpdateWindowLink::ChooseUpdate(const std::shared_ptr<Ovra::UpdateChecker> &checker, Ovra::UpdateList &updates)
{
    Q_UNUSED(checker);
    Q_UNUSED(updates);
}
