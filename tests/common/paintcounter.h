// SPDX-License-Identifier: GPL-3.0-or-later
// Counts paint events by widget, of the widgets it is told to watch or of every widget of the
// application: what the tests of repaints read to say what a change painted.
#pragma once

#include <QHash>
#include <QObject>

class QWidget;

class PaintCounter : public QObject
{
public:
    enum class Scope { Watched, Application };
    explicit PaintCounter(Scope scope = Scope::Watched);
    ~PaintCounter() override;

    void watch(QWidget *widget);
    int of(const QObject *widget) const { return counts_.value(widget); }
    int total() const;
    // The paints of the widgets of window, counted as they came.
    int inWindow(const QWidget *window) const { return windows_.value(window); }
    const QHash<const QObject *, int> &counts() const { return counts_; }
    void reset();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool application_;
    QHash<const QObject *, int> counts_;
    QHash<const QWidget *, int> windows_;
};
