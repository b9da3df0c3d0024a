#pragma once
// A filled rectangle with rounded corners and a border, which may hold other controls.
#include <QWidget>
#include <cstdint>

class RoundRectangle : public QWidget
{
    Q_OBJECT
public:
    explicit RoundRectangle(QWidget *parent = nullptr);

    std::uint32_t FillColor = 0x00FFFFFF;
    std::uint32_t BorderColor = 0x00000000;
    int BorderWidth = 1;
    int OvalWidth = 16;
    int OvalHeight = 16;

protected:
    void paintEvent(QPaintEvent *event) override;
};
