// SPDX-License-Identifier: GPL-3.0-or-later
// The keys that read the device's replies again, wherever the focus is in the window: F9 the last
// reply whole, Shift+F9 the one before it (a step further back at each press), F8 and Shift+F8
// the next and the previous line of the reply read last. Where there is none, the window's
// announcer says so.
#pragma once

class QWidget;

namespace console {

class Announcer;
class ReplySpeech;

// speech and none outlive the window's shortcuts.
void bindReplyKeys(QWidget *window, ReplySpeech &speech, Announcer &none);

} // namespace console
