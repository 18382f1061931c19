// SPDX-License-Identifier: GPL-3.0-or-later
// Accessibility of LogView: its text, caret and selection through Qt's text interfaces, so a
// screen reader can read the log and set its text, and the events that tell it of changes.
#pragma once

#include "console/accessible/events.h"
#include "console/logview/model.h"

#include <QString>

class QAccessibleTextCursorEvent;
class QObject;

namespace console {

class LogView;

// Registers the factory that gives every LogView its accessible interface and makes sure view,
// under construction, has it; safe to call more than once.
void installLogViewAccessibility(LogView *view);

// What the view tells assistive technology of its changes. Appended text is gathered for a
// quarter second, so a reply that comes in a few pieces is told in one event, and while text
// keeps coming it is told at most once a second: an event per received chunk cost twice the
// work of the chunk, and four a second under a stream more than the whole window's drawing. Under
// a stream it is told in the same turn of the event loop as the count and the lamps (a beat).
// While the view has the focus, appended text is told without its text (a screen reader would
// read it out, stream and all), and the caret's way back to the start on an arrival is not told.
class LogViewEvents
{
public:
    static constexpr int gatherMs = 250;
    static constexpr int gapMs = 1000;

    // view is the object the events name.
    LogViewEvents(QObject *view, const LogModel &model) : view_(view), model_(model) {}

    // Tells of the appended text that waits; called before any other change of the text, so
    // events arrive in the order of the changes.
    void flushAppended() { insertPacer_.tellNow(); }
    // Called before an edit removes span: flushes what waits and returns the text that goes,
    // for replaced(); nothing when no one listens or it is too long to copy.
    QString beforeRemoving(Span span);
    // The text at pos changed: removedLen characters (their text in removed) made way for
    // insertedLen characters.
    void replaced(qsizetype pos, qsizetype removedLen, const QString &removed,
                  qsizetype insertedLen) const;
    // Text was appended from pos; it is told with what follows, paced.
    void appended(qsizetype pos);
    void caretMoved() const;
    void readOnlyChanged() const;

private:
    // Tells of the appended text that waits, if anyone listens; whether it told anything.
    bool tellAppended();
    // Sends an event of the text, saying where the caret is after the change.
    void send(QAccessibleTextCursorEvent &&event) const;
    // The text [start, end) for an event, or nothing when it is too long to copy.
    QString textForEvent(qsizetype start, qsizetype end) const;

    QObject *view_;
    const LogModel &model_;
    // Appended text that has not been told yet runs from here to the end; -1 when there is none.
    qsizetype insertPendingFrom_ = -1;
    accessibleEvents::Pacer insertPacer_{gapMs, [this] { return tellAppended(); }, gatherMs,
                                         &accessibleEvents::streamBeat()};
};

} // namespace console
