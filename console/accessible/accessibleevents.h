// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the console's widgets tell assistive technology about a change. Qt's offscreen
// platform has no accessibility bridge and drops every event, so tests put a sink here to see
// what a screen reader would be told.
#pragma once

#include <QElapsedTimer>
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

// Paces what a widget that changes many times a second tells: at a change, tell runs gatherMs
// later, or later still if it last told less than gapMs before that (at once when gatherMs is 0
// and it last told gapMs ago or longer), and then tells of the state at that moment. tell
// returns whether it told anything.
class Pacer
{
public:
    Pacer(int gapMs, std::function<bool()> tell, int gatherMs = 0);
    void changed();
    // Tells now, whatever the time, and drops a tell that was waiting.
    void tellNow();

private:
    int gapMs_;
    int gatherMs_;
    std::function<bool()> tell_;
    QElapsedTimer lastTold_;
    QTimer timer_;
};

} // namespace console::accessibleEvents
