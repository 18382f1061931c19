// SPDX-License-Identifier: GPL-3.0-or-later
// The log view's private state, shared by the files that implement LogView: the model it
// shows, the painter, the accessibility events, and what event handling keeps between events.
#pragma once

#include "console/logview/accessible.h"
#include "console/logview/logview.h"
#include "console/logview/model.h"
#include "console/logview/paint.h"

#include <QBasicTimer>
#include <QFont>
#include <QPoint>
#include <QString>
#include <algorithm>
#include <climits>

namespace console {

inline int clampToInt(qsizetype v)
{
    return int(std::clamp<qsizetype>(v, 0, INT_MAX));
}

struct LogView::Private
{
    explicit Private(LogView *view) : q(view), events(view, model) {}

    LogView *q;
    LogModel model;
    LogPainter painter;
    LogViewEvents events;
    bool readOnly = false;

    bool caretShown = true;
    QBasicTimer blinkTimer;
    QBasicTimer autoScrollTimer;
    bool selecting = false;
    QPoint lastMousePos;
    qreal wheelLines = 0;
    qreal wheelColumns = 0;
    // Scroll bar ranges wait for the event loop after an append (see scheduleScrollBars).
    bool rangesPending = false;
    // setFittedColumns: the columns to keep in view (0: none) and the largest face.
    qsizetype fittedColumns = 0;
    QFont fittedFace;

    void fitFace();

    void updateScrollBars();
    void scheduleScrollBars();
    void flushScrollBars()
    {
        if (rangesPending)
            updateScrollBars();
    }
    bool showsFrom(qsizetype pos) const;
    qsizetype firstLine() const;
    qsizetype firstColumn() const;

    void moveCaret(qsizetype pos, bool keepAnchor, bool keepGoal = false);
    void select(Span span)
    {
        moveCaret(span.start, false);
        moveCaret(span.end, true);
    }
    void edit(qsizetype start, qsizetype end, QByteArrayView bytes);
    // Removes span unless the box is read-only.
    void erase(Span span)
    {
        if (!readOnly)
            edit(span.start, span.end, {});
    }
    bool insertTyped(const QString &text);
    QString selectedString() const;
    void restartBlink();
    void updateCaretRect();
    void dragTo(const QPoint &pos);

    // Everything after the text changed: ranges, repaint, notifications. removed is the
    // text of the removedLen characters that went, from LogViewEvents::beforeRemoving.
    void textReplaced(qsizetype pos, qsizetype removedLen, const QString &removed,
                      qsizetype insertedLen, bool appended = false);
};

} // namespace console
