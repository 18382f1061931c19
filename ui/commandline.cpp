// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/commandline.h"

#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

namespace {

QtMessageHandler previousHandler = nullptr;
int realStderr = -1; // standard error while fd 2 is kept aside
int keptStderr = -1; // a memory file that takes fd 2's output meanwhile
QStringList startMessages;

void startMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    startMessages << text;
    if (type != QtFatalMsg) {
        if (previousHandler)
            previousHandler(type, context, text); // into the kept output
        return;
    }
    const QByteArray line = "comterm: " + platformFailure(startMessages).toLocal8Bit() + '\n';
    const int fd = realStderr >= 0 ? realStderr : STDERR_FILENO;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    // Not exit(): the half-built application must not be torn down.
    std::_Exit(1);
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

} // namespace

QString platformFailure(const QStringList &messages)
{
    static const QRegularExpression notFound(
        QStringLiteral("Could not find the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression notLoaded(
        QStringLiteral("Could not load the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression available(
        QStringLiteral("Available platform plugins are: ([^\n]*?)\\.?\\s*$"));
    QStringList reasons;
    QString plugins;
    for (const QString &m : messages) {
        if (const auto match = notFound.match(m); match.hasMatch()) {
            reasons << QStringLiteral("QT_QPA_PLATFORM names no platform plugin %1")
                           .arg(quoted(match.captured(1)));
        } else if (const auto loaded = notLoaded.match(m); loaded.hasMatch()) {
            const QString plugin = loaded.captured(1);
            if (plugin == QLatin1String("xcb")) {
                const QString display = qEnvironmentVariable("DISPLAY");
                reasons << (display.isEmpty() ? QStringLiteral("no X display (DISPLAY is not set)")
                                              : QStringLiteral("the X display %1 does not answer")
                                                    .arg(quoted(display)));
            } else if (plugin.startsWith(QLatin1String("wayland"))) {
                const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
                reasons << QStringLiteral("the Wayland display %1 does not answer")
                               .arg(quoted(display.isEmpty() ? QStringLiteral("wayland-0")
                                                             : display));
            } else {
                reasons
                    << QStringLiteral("the platform plugin %1 cannot start").arg(quoted(plugin));
            }
        }
        if (const auto match = available.match(m); match.hasMatch())
            plugins = match.captured(1);
    }
    reasons.removeDuplicates();
    QString line = QStringLiteral("cannot show the window: ") +
                   (reasons.isEmpty() ? QStringLiteral("no Qt platform plugin could start")
                                      : reasons.join(QStringLiteral("; ")));
    if (!plugins.isEmpty() && messages.join(QLatin1Char('\n')).contains(notFound))
        line += QStringLiteral(" (there are: %1)").arg(plugins);
    return line;
}

BackingStoreChoice::BackingStoreChoice()
{
    if (qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM") ||
        qEnvironmentVariable("COMTERM_XCB_MITSHM") == QLatin1String("1"))
        return;
    set_ = qputenv("QT_XCB_NO_MITSHM", "1");
}

BackingStoreChoice::~BackingStoreChoice()
{
    if (set_)
        qunsetenv("QT_XCB_NO_MITSHM");
}

PlatformStartGuard::PlatformStartGuard()
{
    startMessages.clear();
    std::fflush(stderr);
    keptStderr = ::memfd_create("comterm-start", MFD_CLOEXEC);
    realStderr = keptStderr >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (realStderr < 0 || ::dup2(keptStderr, STDERR_FILENO) < 0) {
        // Nothing kept aside: the messages go out as they come, the fatal one still ends it.
        if (realStderr >= 0)
            ::close(realStderr);
        realStderr = -1;
    }
    previousHandler = qInstallMessageHandler(startMessage);
}

PlatformStartGuard::~PlatformStartGuard()
{
    qInstallMessageHandler(previousHandler);
    if (realStderr >= 0) {
        std::fflush(stderr);
        ::dup2(realStderr, STDERR_FILENO);
        ::close(realStderr);
        realStderr = -1;
        char buf[4096];
        ssize_t n = 0;
        for (off_t at = 0; (n = ::pread(keptStderr, buf, sizeof buf, at)) > 0; at += n)
            if (::write(STDERR_FILENO, buf, size_t(n)) != n)
                break;
    }
    if (keptStderr >= 0)
        ::close(keptStderr);
    keptStderr = -1;
}
