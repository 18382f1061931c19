// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/replyspeech.h"

#include "codec/cp1251.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace console {

ReplySpeech::ReplySpeech(QWidget *about, std::function<QString()> detail)
    : QObject(about), announcer_(about), detail_(std::move(detail))
{
}

bool ReplySpeech::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
        operatorActed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ReplySpeech::received(QByteArrayView shown, qint64 bytes)
{
    if (!accessibleEvents::active() || bytes <= 0)
        return;
    if (!watching_) {
        // Keys and clicks anywhere in the program are the operator's acts; watched only once a
        // screen reader listens, so every event of a program without one passes by untouched.
        qApp->installEventFilter(this);
        watching_ = true;
    }
    const bool afterQuiet = !lastArrival_.isValid() || lastArrival_.elapsed() >= quietMs;
    lastArrival_.start();
    if (afterQuiet) {
        flowSince_.start();
        muted_ = false;
    }
    if (muted_)
        return;
    if (pendingBytes_ == 0)
        pendingSince_.start();
    pendingBytes_ += bytes;
    if (pending_.size() <= wholeChars)
        pending_.append(
            shown.first(std::min<qsizetype>(shown.size(), wholeChars + 1 - pending_.size())));
    pacer_.changed();
}

bool ReplySpeech::streaming() const
{
    return lastArrival_.isValid() && lastArrival_.elapsed() < quietMs &&
           flowSince_.elapsed() >= streamAfterMs;
}

void ReplySpeech::operatorActed()
{
    // A reply is still said: it is the answer to what the operator did just before.
    if (!streaming())
        return;
    muted_ = true;
    pending_.clear();
    pendingBytes_ = 0;
}

bool ReplySpeech::tell()
{
    if (pendingBytes_ == 0 || muted_)
        return false;
    QString text;
    if (streaming()) {
        // Until it is time to say the rate again, the bytes keep counting.
        if (lastTold_.isValid() && lastTold_.elapsed() < streamGapMs)
            return false;
        const qint64 ms = std::max<qint64>(1, pendingSince_.elapsed());
        text = QStringLiteral("идет прием, байт в секунду: %1").arg(pendingBytes_ * 1000 / ms);
    } else {
        text = pending_.size() > wholeChars ? QString() : codec::decode(pending_).trimmed();
        if (text.isEmpty()) // too long to follow, or only line breaks and spaces
            text = QStringLiteral("принято байт: %1").arg(pendingBytes_);
    }
    pending_.clear();
    pendingBytes_ = 0;
    lastTold_.start();
    announcer_.say(text, detail_ ? detail_() : QString());
    return true;
}

} // namespace console
