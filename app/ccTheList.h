#pragma once
// The list page: the rows of the current reader in a list, "<< Back" to the drop page and
// "To Excel" for the export.
#include <QWidget>

class ListBox;
class QPushButton;

class ccTheList : public QWidget
{
    Q_OBJECT
public:
    explicit ccTheList(QWidget *parent = nullptr);

    ListBox *lbCSV() const { return list; }
    QPushButton *btnBack() const { return back; }
    QPushButton *btnExcel() const { return excel; }

    // Shows the rows of Common::CSV and sizes the columns.
    void Update();

public slots:
    void btnBack_Action();
    void btnExcel_Action();

private:
    // Writes the workbook of Common::CSV to target exactly as named; tells the user what could
    // not be written, and nothing when everything was.
    void DoExcel(const QString &target);

    ListBox *list;
    QPushButton *back;
    QPushButton *excel;
};
