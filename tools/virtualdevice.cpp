// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/virtualdevice.h"

#include "tools/virtualdevice_pty.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

// What the device keeps of what it got, for tests; beyond this only the counter grows.
static constexpr qsizetype maxLog = 16 * 1024 * 1024;
// How far a stalled stream may fall behind before it stops catching up in a burst.
static constexpr int maxBacklogMs = 200;

VirtualDevice::VirtualDevice(Mode mode, int bytesPerSecond, QObject *parent)
    : QObject(parent), mode_(mode), rate_(bytesPerSecond)
{
}

VirtualDevice::~VirtualDevice()
{
    stopThread();
    if (QThread::currentThread() == thread())
        stop();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
}

bool VirtualDevice::open(QString *why)
{
    if (master_ >= 0)
        return true;
    return openRawPty(master_, slave_, slavePath_, why);
}

void VirtualDevice::start()
{
    if (master_ < 0 || readNotifier_)
        return;
    readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &VirtualDevice::onReadable);
    writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &VirtualDevice::onWritable);
    if (mode_ == Stream && rate_ > 0) {
        tick_ = new QTimer(this);
        tick_->setTimerType(Qt::PreciseTimer);
        tick_->setInterval(10);
        connect(tick_, &QTimer::timeout, this, &VirtualDevice::onTick);
        streamBase_ = sent_.load();
        clock_.start();
        tick_->start();
    }
}

void VirtualDevice::stop()
{
    delete readNotifier_;
    delete writeNotifier_;
    delete tick_;
    readNotifier_ = writeNotifier_ = nullptr;
    tick_ = nullptr;
}

bool VirtualDevice::startOnThread()
{
    if (thread_ || master_ < 0 || parent())
        return false;
    home_ = QThread::currentThread();
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("virtualdevice"));
    moveToThread(thread_.get());
    thread_->start();
    QMetaObject::invokeMethod(this, &VirtualDevice::start, Qt::BlockingQueuedConnection);
    return true;
}

void VirtualDevice::stopThread()
{
    if (!thread_)
        return;
    if (thread_->isRunning()) {
        // Back to the starting thread, so the object is usable (and deletable) there again.
        QThread *home = home_;
        QMetaObject::invokeMethod(
            this,
            [this, home] {
                stop();
                moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
    }
    thread_.reset();
}

QByteArray VirtualDevice::received() const
{
    QMutexLocker lock(&mutex_);
    return log_;
}

static bool waitFor(const std::atomic<qint64> &counter, qint64 n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (counter.load() < n) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool VirtualDevice::waitForReceived(qint64 n, int timeoutMs) const
{
    return waitFor(received_, n, timeoutMs);
}

void VirtualDevice::onReadable()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            handleInput(buf, n);
            if (!pending_.isEmpty())
                return; // back-pressure: read on once the answers went out
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            // EIO: no slave open. We hold one, so only a broken pair gets here; stop
            // watching rather than wake up for it forever.
            broken_ = true;
            readNotifier_->setEnabled(false);
        }
        return;
    }
}

void VirtualDevice::handleInput(const char *data, qsizetype n)
{
    received_ += n;
    {
        QMutexLocker lock(&mutex_);
        if (log_.size() < maxLog)
            log_.append(data, std::min(n, maxLog - log_.size()));
    }
    switch (mode_) {
    case Echo:
        queueOut(QByteArray(data, n));
        break;
    case Modem:
        for (qsizetype i = 0; i < n; ++i) {
            if (data[i] != '\r') {
                if (line_.size() < 1024)
                    line_.append(data[i]);
                continue;
            }
            if (line_.contains("AT") || line_.contains("at"))
                queueOut(QByteArrayLiteral("OK\r\n"));
            line_.clear();
        }
        break;
    case Stream:
        break;
    }
}

void VirtualDevice::queueOut(const QByteArray &bytes)
{
    pending_.append(bytes);
    flushOut();
}

void VirtualDevice::flushOut()
{
    while (!pending_.isEmpty()) {
        const ssize_t n = ::write(master_, pending_.constData(), size_t(pending_.size()));
        if (n > 0) {
            sent_ += n;
            pending_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            pending_.clear(); // the pair is gone
            broken_ = true;
            break;
        }
        // The slave's input is full (the program is not reading): wait for room.
        if (writeNotifier_)
            writeNotifier_->setEnabled(true);
        if (readNotifier_)
            readNotifier_->setEnabled(false);
        return;
    }
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
    if (readNotifier_)
        readNotifier_->setEnabled(!broken_);
}

void VirtualDevice::onWritable()
{
    flushOut();
    // A full pty can report writable while write still says EAGAIN: pause before the next try.
    if (!pending_.isEmpty() && writeNotifier_) {
        writeNotifier_->setEnabled(false);
        QTimer::singleShot(2, this, [this] {
            if (writeNotifier_ && !pending_.isEmpty())
                writeNotifier_->setEnabled(true);
        });
    }
    if (pending_.isEmpty() && readNotifier_ && !broken_)
        onReadable();
}

void VirtualDevice::onTick()
{
    qint64 due = streamBase_ + clock_.elapsed() * rate_ / 1000;
    const qint64 sent = sent_.load();
    const qint64 maxBacklog = std::max<qint64>(1, qint64(rate_) * maxBacklogMs / 1000);
    if (due - sent > maxBacklog) {
        // Stalled (nobody reads the port): resume at the rate instead of in one burst.
        streamBase_ = sent + maxBacklog;
        clock_.restart();
        due = streamBase_;
    }
    if (!pending_.isEmpty() || due <= sent)
        return;
    QByteArray chunk(due - sent, Qt::Uninitialized);
    for (char &c : chunk)
        c = char(next_++);
    queueOut(chunk);
}
