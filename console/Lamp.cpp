/*
 * Fills the widget with one colour and requests a repaint when it changes.
 */
#include "Lamp.h"

#include <QPainter>

Lamp::Lamp(QWidget *parent) : QWidget(parent) {}

void Lamp::setColor(const QColor &c)
{
    if (c == color_)
        return;
    color_ = c;
    update();
}

void Lamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), color_);
}
