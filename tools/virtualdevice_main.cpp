// SPDX-License-Identifier: GPL-3.0-or-later
// virtualdevice: a virtual serial device for trying the terminal without hardware. Prints the
// pty slave's path on its first line and plays the device until killed or stdin closes.
#include "tools/virtualdevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Turns the arguments into a mode, a rate and an optional link, opens the pty, then leaves the
// work to the Qt event loop. The device, the signal pipe and the stdin watch share that loop on
// the main thread. A caught signal and a closed stdin both end in quit, so main regains control
// after exec and can remove the link. Bad arguments exit with 2, a pty or link that cannot be made
// with 1.
static int signalPipe[2] = {-1, -1};

// Qt calls are not allowed in a signal handler, but write is async-signal-safe. The byte makes the
// pipe's read end readable, and the notifier in main then quits from the event loop.
static void onSignal(int)
{
    const char c = 0;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &c, 1);
}

static int usage()
{
    fprintf(stderr, "usage: virtualdevice echo|modem|stream RATE [--link DIR/COMn]\n"
                    "  echo    sends back every byte\n"
                    "  modem   answers a line ending in CR that holds AT with OK CR LF\n"
                    "  stream  sends 00 01 .. FF 00 .. at RATE bytes a second\n"
                    "  --link  makes DIR/COMn a symbolic link to the device while it runs\n");
    return 2;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();

    const QString modeName = args.takeFirst();
    VirtualDevice::Mode mode;
    int rate = 0;
    if (modeName == QLatin1String("echo")) {
        mode = VirtualDevice::Echo;
    } else if (modeName == QLatin1String("modem")) {
        mode = VirtualDevice::Modem;
    } else if (modeName == QLatin1String("stream")) {
        mode = VirtualDevice::Stream;
        bool ok = false;
        // A missing RATE leaves ok false, and toInt clears it for text such as "9k" or a value
        // beyond int, so the check below catches these along with zero and negatives.
        rate = args.isEmpty() ? 0 : args.takeFirst().toInt(&ok);
        if (!ok || rate <= 0) {
            fprintf(stderr, "virtualdevice: stream needs a positive RATE in bytes a second\n");
            return usage();
        }
    } else {
        return usage();
    }

    QString link;
    if (!args.isEmpty()) {
        if (args.size() != 2 || args[0] != QLatin1String("--link"))
            return usage();
        link = QFileInfo(args[1]).absoluteFilePath();
    }

    VirtualDevice device(mode, rate);
    QString why;
    if (!device.open(&why)) {
        fprintf(stderr, "virtualdevice: %s\n", qPrintable(why));
        return 1;
    }

    if (!link.isEmpty()) {
        const QByteArray path = QFile::encodeName(link);
        struct stat st;
        // lstat looks at the link itself, so a dangling one is found and replaced too; anything
        // else at that path is left untouched.
        if (lstat(path.constData(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                fprintf(stderr, "virtualdevice: %s exists and is not a link\n", path.constData());
                return 1;
            }
            ::unlink(path.constData()); // a leftover of an earlier run
        }
        // If the directory cannot be made, symlink fails and reports it.
        QDir().mkpath(QFileInfo(link).absolutePath());
        if (symlink(QFile::encodeName(device.slavePath()).constData(), path.constData()) != 0) {
            fprintf(stderr, "virtualdevice: cannot link %s: %s\n", path.constData(),
                    strerror(errno));
            return 1;
        }
    }

    printf("%s\n", qPrintable(device.slavePath()));
    // Stdout into a pipe is block-buffered: without the flush, a script waiting for the path would
    // get nothing while the loop runs.
    fflush(stdout);

    if (pipe(signalPipe) == 0) {
        signal(SIGINT, onSignal);
        signal(SIGTERM, onSignal);
        signal(SIGHUP, onSignal);
        auto *sig = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(sig, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    }

    // Only a pipe, socket or terminal on stdin can close; /dev/null (a background job) would
    // end the device at once.
    struct stat in;
    if (fstat(STDIN_FILENO, &in) == 0 &&
        (S_ISFIFO(in.st_mode) || S_ISSOCK(in.st_mode) || isatty(STDIN_FILENO))) {
        auto *stdinWatch = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(stdinWatch, &QSocketNotifier::activated, &app, [&app, stdinWatch] {
            char buf[256];
            // Input is read only to be dropped, which keeps the notifier from firing again for the
            // same bytes; 0 means end of input.
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                stdinWatch->setEnabled(false);
                app.quit();
            }
        });
    }

    device.start();
    const int rc = app.exec();
    // A SIGKILL skips this; the next run with the same link replaces what is left.
    if (!link.isEmpty())
        ::unlink(QFile::encodeName(link).constData());
    return rc;
}
