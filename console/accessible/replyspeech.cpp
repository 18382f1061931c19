// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/replyspeech.h"

#include "console/accessible/spokentext.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace console {

namespace {

// Bytes kept of a reply: line ends and control bytes make the bytes of a text more than its
// characters; past this a reply is surely too long to say whole.
constexpr qsizetype maxPendingBytes = 2 * qsizetype(ReplySpeech::wholeChars) + 1;
// A reply up to this long that ends a line is said without gathering.
constexpr qsizetype promptReplyBytes = 256;
// The first line of a reply too long to say whole is said up to this length.
constexpr qsizetype firstLineChars = 200;

} // namespace

ReplySpeech::ReplySpeech(QWidget *about, std::function<QString()> detail)
    : QObject(about), announcer_(about), detail_(std::move(detail))
{
    heldTimer_.setSingleShot(true);
    connect(&heldTimer_, &QTimer::timeout, this, &ReplySpeech::sayHeld);
}

bool ReplySpeech::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Control)
            stop();
        else
            operatorActed();
        break;
    case QEvent::MouseButtonPress:
        operatorActed();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ReplySpeech::received(QByteArrayView bytes, bool hexView)
{
    if (!accessibleEvents::active() || bytes.isEmpty())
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
    if (pendingBytes_ == 0) {
        pendingSince_.start();
        // The LF of a CR LF whose CR ended the reply said last is no line of its own.
        if (toldEndedWithCr_ && bytes.front() == '\n') {
            toldEndedWithCr_ = false;
            bytes = bytes.sliced(1);
            if (bytes.isEmpty())
                return;
        }
    }
    pendingBytes_ += bytes.size();
    pendingHex_ = hexView;
    if (pending_.size() < maxPendingBytes)
        pending_.append(bytes.first(std::min(bytes.size(), maxPendingBytes - pending_.size())));
    // A short reply that ends its line after a quiet while is whole as it stands (a modem's
    // «OK» comes in one piece): said now, not a quarter second later. Anything else is gathered.
    const char last = bytes.back();
    if ((last == '\n' || last == '\r') && pending_.size() <= promptReplyBytes && !streaming() &&
        (!lastTold_.isValid() || lastTold_.elapsed() >= gapMs))
        pacer_.tellNow();
    else
        pacer_.changed();
}

bool ReplySpeech::streaming() const
{
    return lastArrival_.isValid() && lastArrival_.elapsed() < quietMs &&
           flowSince_.elapsed() >= streamAfterMs;
}

void ReplySpeech::operatorActed()
{
    // A key stops what the screen reader says, so a reply that waits needs wait no more; it is
    // said after what the key itself makes the reader say.
    sayingMs_ = 0;
    if (!held_.isEmpty())
        heldTimer_.start(gatherMs);
    // A reply is still said: it is the answer to what the operator did just before.
    if (!streaming())
        return;
    muted_ = true;
    pending_.clear();
    pendingBytes_ = 0;
}

void ReplySpeech::stop()
{
    held_.clear();
    skipped_ = 0;
    heldTimer_.stop();
    sayingMs_ = 0;
    pending_.clear();
    pendingBytes_ = 0;
}

void ReplySpeech::giveWay()
{
    stop();
}

QStringList ReplySpeech::spokenPending() const
{
    if (pendingHex_) {
        // A hex reply too long to follow digit by digit is said by its size and first line.
        const SpokenText hex = spokenHex(pending_);
        if (pendingBytes_ * 2 <= wholeChars && pendingBytes_ == pending_.size())
            return hex.lines;
        return {QStringLiteral("принято байт: %1").arg(pendingBytes_), hex.lines.value(0)};
    }
    const SpokenText text = spokenChars(pending_);
    if (text.binary)
        return {QStringLiteral("двоичные данные, байт: %1").arg(pendingBytes_)};
    if (text.textChars <= wholeChars && pendingBytes_ == pending_.size())
        return text.lines;
    QString first = text.lines.value(0);
    if (first.size() > firstLineChars)
        first = first.first(firstLineChars);
    return {QStringLiteral("принято байт: %1").arg(pendingBytes_),
            QStringLiteral("первая строка: %1").arg(first)};
}

bool ReplySpeech::tell()
{
    if (pendingBytes_ == 0 || muted_)
        return false;
    if (streaming()) {
        // Until it is time to say the rate again, the bytes keep counting.
        if (lastTold_.isValid() && lastTold_.elapsed() < streamGapMs)
            return false;
        const qint64 ms = std::max<qint64>(1, pendingSince_.elapsed());
        const QString rate =
            QStringLiteral("идет прием, байт в секунду: %1").arg(pendingBytes_ * 1000 / ms);
        pending_.clear();
        pendingBytes_ = 0;
        lastTold_.start();
        // The rate replaces any reply that waits: it says what is going on now.
        held_.clear();
        skipped_ = 0;
        say(rate, detail_ ? detail_() : QString());
        return true;
    }
    const QStringList lines = spokenPending();
    toldEndedWithCr_ = pending_.endsWith('\r');
    pending_.clear();
    pendingBytes_ = 0;
    lastTold_.start();
    history_ << lines;
    if (history_.size() > historySize)
        history_.removeFirst();
    againReply_ = againLine_ = -1;
    const QString text = lines.join(QLatin1Char('\n'));
    const QString detail = detail_ ? detail_() : QString();
    const qint64 left = saidAt_.isValid() ? sayingMs_ - saidAt_.elapsed() : 0;
    if (left > 0) {
        if (!held_.isEmpty())
            ++skipped_;
        held_ = text;
        heldDetail_ = detail;
        heldTimer_.start(int(left));
        return true;
    }
    say(text, detail);
    return true;
}

void ReplySpeech::sayHeld()
{
    if (held_.isEmpty())
        return;
    QString text = held_;
    if (skipped_ > 0)
        text = QStringLiteral("пропущено ответов: %1\n").arg(skipped_) + text;
    held_.clear();
    skipped_ = 0;
    say(text, heldDetail_);
}

void ReplySpeech::say(const QString &text, const QString &detail)
{
    // The reader says its role name first («уведомление»), about as long as a short word.
    saidAt_.start();
    sayingMs_ = speechBaseMs + speechMsPerChar * (text.size() + detail.size());
    announcer_.say(text, detail);
}

bool ReplySpeech::sayReplyAgain(int back)
{
    const int index = int(history_.size()) - 1 - back;
    if (back < 0 || index < 0)
        return false;
    againReply_ = index;
    againLine_ = -1;
    stop();
    say(history_[index].join(QLatin1Char('\n')), {});
    return true;
}

bool ReplySpeech::sayReplyLine(bool next)
{
    if (history_.isEmpty())
        return false;
    if (againReply_ < 0)
        againReply_ = int(history_.size()) - 1;
    const QStringList &lines = history_[againReply_];
    againLine_ = againLine_ < 0
                     ? (next ? 0 : int(lines.size()) - 1)
                     : std::clamp(againLine_ + (next ? 1 : -1), 0, int(lines.size()) - 1);
    stop();
    say(lines[againLine_], {});
    return true;
}

} // namespace console
