#pragma once
// The program's one menu bar: File with Quit, Edit with the standard editing items. The Edit
// items act on the focused text field and are enabled only while they can act there.
#include <QMenuBar>
#include <QMetaObject>

class QAction;
class QLineEdit;
class QMenu;

class MainMenuBar : public QMenuBar
{
    Q_OBJECT
public:
    // The shared menu bar, made on the first call.
    static MainMenuBar *instance();
    // The shared menu bar if it has been made, else nullptr.
    static MainMenuBar *existing();
    // Only for the end of the run: the bar is deleted with the application.
    static void destroyInstance();

    QMenu *Menu(const QString &name) const;
    QAction *Item(const QString &name) const;

    // Re-reads what the focused control can do.
    void UpdateEditItems();

private:
    MainMenuBar();
    void Untitled0();
    void Untitled1();
    QAction *build(QMenu *menu, const QString &name, const QString &text, const QString &shortcut = {});
    void followFocus(QWidget *now);
    QLineEdit *focusedField() const;

    QList<QMetaObject::Connection> watchedConnections;
};
