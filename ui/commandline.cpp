// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/commandline.h"

QtCommandLine::QtCommandLine(int argc, char **argv)
{
    static char fallbackName[] = "comterm";
    argv_[0] = argc > 0 && argv[0] ? argv[0] : fallbackName;
    for (int i = 1; i < argc; ++i)
        ignored_ << QString::fromLocal8Bit(argv[i]);
}

QString missingDesktop()
{
    // A platform named by hand (offscreen for tests, wayland where qt6-wayland is installed)
    // is taken as it is.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    return QStringLiteral("no desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set "
                          "(comterm needs X11, or Wayland through XWayland)");
}
