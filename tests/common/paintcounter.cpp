// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/paintcounter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

PaintCounter::PaintCounter(Scope scope) : application_(scope == Scope::Application)
{
    if (application_)
        qApp->installEventFilter(this);
}

PaintCounter::~PaintCounter()
{
    if (application_)
        qApp->removeEventFilter(this);
}

void PaintCounter::watch(QWidget *widget)
{
    widget->installEventFilter(this);
}

int PaintCounter::total() const
{
    int n = 0;
    for (const int c : counts_)
        n += c;
    return n;
}

void PaintCounter::reset()
{
    counts_.clear();
    windows_.clear();
}

bool PaintCounter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint) {
        ++counts_[watched];
        if (watched->isWidgetType())
            ++windows_[static_cast<QWidget *>(watched)->window()];
    }
    return false;
}
