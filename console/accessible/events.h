// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the console's widgets tell assistive technology about a change. Qt's offscreen
// platform has no accessibility bridge and drops every event, so tests put a sink here to see
// what a screen reader would be told.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <functional>

class QAccessibleEvent;

namespace console::accessibleEvents {

// Whether anyone listens: a screen reader through Qt's bridge, or a sink.
bool active();
void send(QAccessibleEvent &event);

using Sink = std::function<void(QAccessibleEvent &)>;
// Takes every event in place of Qt's bridge while set; an empty sink gives them back to it.
void setSink(Sink sink);

class Pacer;

// Pacers that share a beat tell together: one whose tell would come at most joinMs before
// another's that waits rides with that one, so under a stream the log, the count and the lamps
// of a window are told in one turn of the event loop once a gap, not each on a timer of its own.
// A tell that rides is late by at most joinMs, never early.
class Beat
{
public:
    explicit Beat(int joinMs) : joinMs_(joinMs) {}
    Beat(const Beat &) = delete;
    Beat &operator=(const Beat &) = delete;

private:
    friend class Pacer;
    int joinMs_;
    QList<Pacer *> pacers_;
};

// The beat of the console's widgets that change under a stream.
Beat &streamBeat();

// Paces what a widget that changes many times a second tells: at a change, tell runs gatherMs
// later, or later still if it last told less than gapMs before that (at once when gatherMs is 0
// and it last told gapMs ago or longer), and then tells of the state at that moment. tell
// returns whether it told anything. With a beat, a tell that waits may ride with another's.
class Pacer
{
public:
    Pacer(int gapMs, std::function<bool()> tell, int gatherMs = 0, Beat *beat = nullptr);
    ~Pacer();
    Pacer(const Pacer &) = delete;
    Pacer &operator=(const Pacer &) = delete;
    void changed();
    // Tells now, whatever the time, and drops a tell that was waiting (those that rode with it
    // wait on their own).
    void tellNow();

private:
    void fire();
    void tellOwn();
    void dropRiders();
    int gapMs_;
    int gatherMs_;
    std::function<bool()> tell_;
    QElapsedTimer lastTold_;
    QTimer timer_;
    Beat *beat_;
    Pacer *ridesWith_ = nullptr;
};

} // namespace console::accessibleEvents
