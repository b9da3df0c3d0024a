#pragma once
// The program's one menu bar: File with Quit, Edit with the standard editing items. The Edit
// items act on the focused text field, or on the one that had the focus before the keyboard went
// to the bar or its menus (Alt, access keys), and are enabled only while they can act there.
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>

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

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    MainMenuBar();
    void Untitled0();
    void Untitled1();
    QAction *build(QMenu *menu, const QString &name, const QString &text, const QString &shortcut = {});
    void followFocus(QWidget *now);
    void watch(QLineEdit *field);
    bool holdsMenuFocus(const QWidget *widget) const;
    QLineEdit *focusedField() const;

    // The field the Edit items act on, while it or the bar and its menus have the focus.
    QPointer<QLineEdit> watched;
    QList<QMetaObject::Connection> watchedConnections;
};
