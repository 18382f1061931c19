// SPDX-License-Identifier: GPL-3.0-or-later
// What the window says of a port on another machine, in Russian: a mistyped URL and the right
// forms, and what a COM item that maps to a URL sets and leaves to the server.
#pragma once

#include <QString>

namespace serial {

// What is wrong with text as a remote port's name and the forms that are right, for the status
// and the COM item; empty when text names a remote port.
QString remoteUrlMistake(const QString &text);

// What a COM item that maps to a URL says of it, under the URL: what the form sets and what
// stays on the server.
QString remotePortDescription(const QString &url);

} // namespace serial
