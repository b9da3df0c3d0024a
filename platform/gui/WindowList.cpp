#include "WindowList.h"

#include "QtWindowList.h"

namespace {
WindowList *installed = nullptr;
}

WindowList::~WindowList() = default;

WindowList &WindowList::instance()
{
    if (installed)
        return *installed;
    // Made on first use, so that it starts listening once an application exists.
    static QtWindowList qtList;
    return qtList;
}

void WindowList::setInstance(WindowList *list)
{
    installed = list;
}
