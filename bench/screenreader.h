// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in screen reader of the accessibility benchmarks: it starts the session's AT-SPI
// bus, registers for the events a reader asks for (without a registration Qt's bridge sends none
// of them) and takes every one; on request it reads the changed text back on each text event, as
// a reader does.
#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QObject>
#include <QProcessEnvironment>

class QProcess;

class QDBusMessage;

class ScreenReaderStandIn : public QObject
{
    Q_OBJECT
public:
    // Starts the AT-SPI bus of the session bus this process runs under and listens on it; false
    // if there is none (no at-spi2-core).
    bool start(const QString &connectionName);
    void setReadsTextBack(bool on) { readsBack_ = on; }
    qint64 takeEvents() { return std::exchange(events_, 0); }
    qint64 takeCharsRead() { return std::exchange(chars_, 0); }
    // The events heard since the last call, by kind ("TextChanged insert", "PropertyChange
    // accessible-name", ...), as "kind n, kind n".
    QString takeKinds();

public slots:
    void heard(const QDBusMessage &message);

private:
    QDBusConnection bus_{QString()};
    bool readsBack_ = false;
    qint64 events_ = 0;
    qint64 chars_ = 0;
    QMap<QString, qint64> kinds_;
};

// The environment of a child program on the X display: Qt's accessibility bridge forced on, or
// as a desktop without a screen reader has it.
QProcessEnvironment childEnvironment(bool accessibility);

// Starts the child and runs this process's event loop until it ends, so that a stand-in screen
// reader (and whatever else p is connected to) takes its events as they come.
void runToTheEnd(QProcess &p, const QString &program, const QStringList &args);
