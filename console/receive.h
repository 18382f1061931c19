// SPDX-License-Identifier: GPL-3.0-or-later
// Received data as the log shows it: a whole chunk rendered at once in the receive view.
#pragma once

#include <QByteArrayView>
#include <string>

namespace console {

enum class ReceiveView { Char, Hex };

// The concatenated renderings of every byte of chunk: the character view with the optional
// hex duplicate, or the hex view with the optional character duplicate.
std::string renderReceived(QByteArrayView chunk, ReceiveView view, bool duplicate);

} // namespace console
