#pragma once
// The open windows, frontmost first. Qt keeps no such order, so the list follows activation and
// raising: a window that is shown, activated or raised moves to the front. Show makes a window
// visible and puts it in front of all others. Tests install their own list.
#include <QWidget>

class WindowList
{
public:
    virtual ~WindowList();

    // The number of open (visible top-level) windows.
    virtual int WindowCount() const = 0;
    // The window at index (0 is the frontmost); nullptr out of range.
    virtual QWidget *Window(int index) const = 0;
    // Makes window visible and brings it to the front.
    virtual void Show(QWidget *window) = 0;

    // The list in use: Qt's windows unless setInstance installed another (not taking ownership;
    // nullptr restores Qt's).
    static WindowList &instance();
    static void setInstance(WindowList *list);
};
