// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual serial device on a pseudo-terminal: the slave stands in for the port, and this class
// plays a device on the master (echo, a modem that answers AT with OK, a counting stream).
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QSocketNotifier;
class QThread;
class QTimer;

class VirtualDevice : public QObject
{
    Q_OBJECT
public:
    enum Mode {
        Echo,   // sends back every byte it gets
        Modem,  // answers a line that ends in CR and holds "AT" with "OK" CR LF
        Stream, // sends 00 01 .. FF 00 .. at bytesPerSecond, paced in 10 ms slices
    };

    explicit VirtualDevice(Mode mode, int bytesPerSecond = 0, QObject *parent = nullptr);
    ~VirtualDevice() override;

    // Creates the pty pair: master raw and non-blocking; the slave stays open here as well, so
    // the master never sees a hang-up while the program has the port closed. Any thread.
    bool open(QString *why = nullptr);
    QString slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }
    Mode mode() const { return mode_; }

    // Starts playing on the thread the object lives in (call it there). Idempotent.
    Q_INVOKABLE void start();
    // Stops playing; the pty stays. Call on the object's thread.
    Q_INVOKABLE void stop();

    // Moves the device (which must have no parent) to a thread of its own and starts it there;
    // stopThread, or the destructor, stops and joins it and brings the object back.
    // For benchmarks that must not share the GUI thread.
    bool startOnThread();
    void stopThread();

    // The count of bytes sent and the bytes got so far; safe from any thread.
    qint64 bytesSent() const { return sent_.load(); }
    QByteArray received() const;

    // A blocking helper for tests: waits, handling the caller's events, until the device has got
    // at least n bytes in all; false on timeout.
    bool waitForReceived(qint64 n, int timeoutMs = 2000) const;

private:
    void onReadable();
    void onWritable();
    void onTick();
    void handleInput(const char *data, qsizetype n);
    void queueOut(const QByteArray &bytes);
    void flushOut();

    Mode mode_;
    int rate_;
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;

    QSocketNotifier *readNotifier_ = nullptr;
    QSocketNotifier *writeNotifier_ = nullptr;
    QTimer *tick_ = nullptr;
    QElapsedTimer clock_;
    qint64 streamBase_ = 0; // bytes already "due" when the clock last restarted
    unsigned char next_ = 0;
    QByteArray pending_; // answer bytes the master could not take yet
    QByteArray line_;    // the modem's current command line

    std::atomic<qint64> received_{0};
    std::atomic<qint64> sent_{0};
    mutable QMutex mutex_;
    QByteArray log_;

    bool broken_ = false; // the master reported an error: nothing more to watch

    std::unique_ptr<QThread> thread_;
    QThread *home_ = nullptr;
};
