// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/screenreader.h"

#include <QDBusMessage>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// Asks org.a11y.Bus for the accessibility bus address, opens a separate connection to it under
// connectionName, registers four event kinds with the registry and lastly connects heard(). A step
// that fails returns false at once and leaves the earlier ones in place.
bool ScreenReaderStandIn::start(const QString &connectionName)
{
    // Qt's bridge waits for the AT-SPI bus to be registered but never starts it; a desktop
    // session starts it at login, here a call does.
    QProcess activate;
    activate.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                    QStringLiteral("org.a11y.Bus.GetAddress")});
    if (!activate.waitForFinished(10000) || activate.exitCode() != 0)
        return false;
    // dbus-send prints the reply as text with the address in quotes; the capture takes what stands
    // between them.
    const QRegularExpressionMatch address =
        QRegularExpression(QStringLiteral("string \"([^\"]+)\""))
            .match(activate.readAllStandardOutput());
    if (!address.hasMatch())
        return false;
    bus_ = QDBusConnection::connectToBus(address.captured(1), connectionName);
    if (!bus_.isConnected())
        return false;
    for (const char *event : {"object:text-changed", "object:text-caret-moved",
                              "object:state-changed", "object:property-change"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        call << QString::fromLatin1(event) << QStringList() << QString();
        if (bus_.call(call).type() == QDBusMessage::ErrorMessage)
            return false;
    }
    // Empty service, path and signal name match any, so signals of this interface arrive from all
    // applications on the bus.
    return bus_.connect({}, {}, QStringLiteral("org.a11y.atspi.Event.Object"), {}, this,
                        SLOT(heard(QDBusMessage)));
}

void ScreenReaderStandIn::heard(const QDBusMessage &m)
{
    ++events_;
    const QString detail = m.arguments().isEmpty() ? QString() : m.arguments().at(0).toString();
    // A first argument of "insert" counts under "TextChanged insert"; an empty one leaves the
    // member name alone.
    ++kinds_[detail.isEmpty() ? m.member() : m.member() + QLatin1Char(' ') + detail];
    if (!readsBack_ || m.member() != QLatin1String("TextChanged") || m.arguments().size() < 3)
        return;
    const int start = m.arguments().at(1).toInt();
    const int length = m.arguments().at(2).toInt();
    QDBusMessage get = QDBusMessage::createMethodCall(
        m.service(), m.path(), QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
    // GetText takes an end offset, not a length: start 5 and length 3 ask for 5 to 8.
    get << start << start + length;
    // Blocks this process for up to two seconds; an error or a timeout adds nothing to chars_.
    const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        chars_ += reply.arguments().at(0).toString().size();
}

QString ScreenReaderStandIn::takeKinds()
{
    QStringList shown;
    // QMap iterates in key order, so the kinds come out sorted.
    for (auto it = kinds_.cbegin(); it != kinds_.cend(); ++it)
        shown << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    kinds_.clear();
    return shown.join(QStringLiteral(", "));
}

QProcessEnvironment childEnvironment(bool accessibility)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Removed in the other case, so that a value set for this process does not reach the child.
    if (accessibility)
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    else
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    return env;
}

void runToTheEnd(QProcess &p, const QString &program, const QStringList &args)
{
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot start never emits finished, so the error has to end the loop too.
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    p.start(program, args);
    // If the start has already failed, quit() came before exec() and had no effect; without this
    // check the loop would never end.
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    // errorOccurred can end the loop before the child is gone, as in a crash.
    p.waitForFinished(-1);
}
