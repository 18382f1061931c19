// Lamp: a small filled square whose colour shows activity on one side of the line.
#pragma once

#include <QColor>
#include <QWidget>

class Lamp : public QWidget
{
    Q_OBJECT
public:
    explicit Lamp(QWidget *parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor &c);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor color_{128, 128, 128};
};
