// SPDX-License-Identifier: GPL-3.0-or-later
// ReplySpeech: what a screen reader says of the text a device sends, whether the log has the
// focus or not, without moving it. A reply is said whole, as the log shows it; a stream is
// said as its rate, seldom, and not at all once the operator acts, so it never buries what the
// operator does meanwhile.
#pragma once

#include "console/accessible/accessibleevents.h"
#include "console/accessible/notification.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>
#include <functional>

class QWidget;

namespace console {

class ReplySpeech : public QObject
{
public:
    // Text is gathered this long after it starts to come, so a reply in several pieces is said
    // once; and said at most once a gapMs.
    static constexpr int gatherMs = 250;
    static constexpr int gapMs = 1000;
    // Text that comes within this time of the last arrival continues what came before; text
    // that has kept coming for streamAfterMs is a stream, said by its rate every streamGapMs.
    static constexpr int quietMs = 1000;
    static constexpr int streamAfterMs = 2000;
    static constexpr int streamGapMs = 5000;
    // A reply longer than this, as shown, is said by its size: a screenful of a device's help or
    // banner is still read whole, while more at once is no reply anyone follows by ear.
    static constexpr int wholeChars = 1000;

    // about is the widget the text is shown in (the log); detail gives what is said after each
    // reply, such as the count of bytes (empty for nothing).
    ReplySpeech(QWidget *about, std::function<QString()> detail);

    // bytes arrived, shown as the given text (in the code page, as the log holds it).
    void received(QByteArrayView shown, qint64 bytes);
    // A key or click of the operator's: a stream is not told again until it pauses.
    void operatorActed();

    const Announcer &announcer() const { return announcer_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool tell();
    // Text has kept coming for streamAfterMs and still comes.
    bool streaming() const;

    Announcer announcer_;
    std::function<QString()> detail_;
    QByteArray pending_;      // what waits to be said, at most wholeChars + 1 characters
    qint64 pendingBytes_ = 0; // the bytes that came since the last tell
    bool muted_ = false;      // the operator acted during this stream
    bool watching_ = false;   // the operator's keys and clicks
    QElapsedTimer lastArrival_;
    QElapsedTimer flowSince_;    // since text began to come without a pause
    QElapsedTimer pendingSince_; // since the first of pendingBytes_ came
    QElapsedTimer lastTold_;
    accessibleEvents::Pacer pacer_{gapMs, [this] { return tell(); }, gatherMs};
};

} // namespace console
