#pragma once
// The drop page: a framed area that takes one dropped text file, a field for the delimiter and
// a check box for a header line.
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QUrl;
class RoundRectangle;

class ccDropFile : public QWidget
{
    Q_OBJECT
public:
    explicit ccDropFile(QWidget *parent = nullptr);

    RoundRectangle *RoundRectangle1() const { return rect; }
    QLabel *Label1() const { return label1; }
    QLabel *Label2() const { return label2; }
    QLineEdit *txtDelim() const { return delim; }
    QCheckBox *cbHeader() const { return header; }

    void Event_Open();
    // Handles one drop, given the dropped items: the first item only.
    void Event_DropObject(const QList<QUrl> &items);

    // Whether a drag would be taken: its first item is a file of the accepted type, or holds no
    // file at all (which the drop then answers with a message).
    static bool Accepts(const QMimeData *data);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    RoundRectangle *rect;
    QLabel *label1;
    QLabel *label2;
    QLineEdit *delim;
    QCheckBox *header;
};
