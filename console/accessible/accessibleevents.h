// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the console's widgets tell assistive technology about a change. Qt's offscreen
// platform has no accessibility bridge and drops every event, so tests put a sink here to see
// what a screen reader would be told.
#pragma once

#include <functional>

class QAccessibleEvent;

namespace console::accessibleEvents {

// Whether anyone listens: a screen reader through Qt's bridge, or a sink.
bool active();
void send(QAccessibleEvent &event);

using Sink = std::function<void(QAccessibleEvent &)>;
// Takes every event in place of Qt's bridge while set; an empty sink gives them back to it.
void setSink(Sink sink);

} // namespace console::accessibleEvents
