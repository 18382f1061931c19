// SPDX-License-Identifier: GPL-3.0-or-later
// The start of the program before any window: what of the command line reaches Qt, and
// whether there is a desktop session to show the window on.
#pragma once

#include <QString>
#include <QStringList>

// The program takes no arguments, but Qt reads options of its own (-reverse, -style,
// -platform, ...) from the command line it is given, and they would mirror or restyle the
// window. So Qt gets the program's name alone, and the window is the same however it is
// started; the platform is still chosen through QT_QPA_PLATFORM.
class QtCommandLine
{
public:
    QtCommandLine(int argc, char **argv);
    QtCommandLine(const QtCommandLine &) = delete;
    QtCommandLine &operator=(const QtCommandLine &) = delete;

    // For QApplication, which keeps references to both.
    int &argc() { return argc_; }
    char **argv() { return argv_; }
    // The arguments left out, for a note on standard error.
    const QStringList &ignored() const { return ignored_; }

private:
    int argc_ = 1;
    char *argv_[2] = {};
    QStringList ignored_;
};

// Why no window can be shown, or an empty string. Without a display Qt's platform plugin
// aborts the program with a message about plugins; this says what is really missing.
QString missingDesktop();

// Around the construction of the application. A display that does not answer, or a
// QT_QPA_PLATFORM naming no plugin, makes Qt give up with a fatal message and abort (a core
// dump, after lines about plugins). While the guard lives, Qt's messages and whatever the
// platform plugins write to standard error are kept aside: should Qt give up, the program says
// why in one line and ends with 1; once the application stands, they go to standard error as
// they came.
class PlatformStartGuard
{
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

// Around the construction of the application: the window's backing store on an X display. Qt
// keeps it in memory shared with the X server where the server allows, and then waits for the
// server (a synchronous round trip) before every paint, so that it does not draw into an image
// the server is still reading. For a window of this size a copy through the socket costs less
// than that wait, which under a stream is most of what a frame costs; so, unless the user's
// environment says otherwise, Qt is told (QT_XCB_NO_MITSHM) to send images through the socket.
// Qt reads the setting once, while the application is built: afterwards the environment is the
// user's again. Other platforms (Wayland) never read it. QT_XCB_NO_MITSHM set by the user, to
// any value, is left to Qt; COMTERM_XCB_MITSHM=1 keeps Qt's shared memory.
class BackingStoreChoice
{
public:
    BackingStoreChoice();
    ~BackingStoreChoice();
    BackingStoreChoice(const BackingStoreChoice &) = delete;
    BackingStoreChoice &operator=(const BackingStoreChoice &) = delete;

private:
    bool set_ = false;
};

// The one line for a platform that could not start, from the messages Qt gave on the way
// (each as it was told, the fatal one last).
QString platformFailure(const QStringList &messages);
