// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's entry point: one window and the application's loop, which ends when the
// window is closed.
#include "ui/Unit1.h"
#include "ui/commandline.h"

#include <QApplication>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    const QString noDesktop = missingDesktop();
    if (!noDesktop.isEmpty()) {
        std::fprintf(stderr, "comterm: %s\n", qPrintable(noDesktop));
        return 1;
    }
    QtCommandLine qtCommandLine(argc, argv);
    if (!qtCommandLine.ignored().isEmpty())
        std::fprintf(stderr, "comterm: takes no arguments; ignored: %s\n",
                     qPrintable(qtCommandLine.ignored().join(QLatin1Char(' '))));
    auto platformStart = std::make_unique<PlatformStartGuard>();
    auto backingStore = std::make_unique<BackingStoreChoice>();
    QApplication app(qtCommandLine.argc(), qtCommandLine.argv());
    backingStore.reset();
    platformStart.reset();
    // No display name: Qt would append it to every window's title, message boxes' captions
    // included. The window's own title is empty, so the window system shows this name there
    // and in the task list.
    QApplication::setApplicationName(QStringLiteral("comterm"));
    // Lets the desktop match the window to comterm.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("comterm"));
    TForm1 form;
    form.show();
    return app.exec();
}
