// SPDX-License-Identifier: GPL-3.0-or-later
// ReplySpeech: what a screen reader says of the text a device sends, whether the log has the
// focus or not, without moving it. A reply is said whole, as words (not as the log's markers); a
// newer reply replaces one still waiting; a stream is said as its rate, seldom, and not at all
// once the operator acts, so it never buries what the operator does meanwhile.
#pragma once

#include "console/accessible/events.h"
#include "console/accessible/notification.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

namespace console {

class ReplySpeech : public QObject
{
public:
    // Text is gathered this long after it starts to come, so a reply in several pieces is said
    // once (a piece that ends a line, after a quiet gapMs, is said at once); and said at most
    // once a gapMs.
    static constexpr int gatherMs = 250;
    static constexpr int gapMs = 1000;
    // Text that comes within this time of the last arrival continues what came before; text
    // that has kept coming for streamAfterMs is a stream, said by its rate every streamGapMs.
    static constexpr int quietMs = 1000;
    static constexpr int streamAfterMs = 2000;
    static constexpr int streamGapMs = 5000;
    // A reply of up to this many characters of text (not of the log's rendering) is said whole,
    // line by line: a device's help screen or banner is read through, and Ctrl stops it, as a
    // screen reader's user stops any speech. A longer one is said by its size and first line.
    static constexpr int wholeChars = 4000;
    // How long a synthesizer at its usual rate takes for a text, so that a reply is not handed
    // over while an older one is still being said: a newer reply takes the place of one that
    // waits, and is said with the count of those it replaced. Generous, not exact: a reply said
    // late is better than a queue of them in front of what the operator must hear.
    static constexpr int speechBaseMs = 1000;
    static constexpr int speechMsPerChar = 65;
    // The replies kept for saying again.
    static constexpr int historySize = 16;

    // about is the widget the text is shown in (the log); detail gives what is said after each
    // reply, such as the count of bytes (empty for nothing).
    ReplySpeech(QWidget *about, std::function<QString()> detail);

    // bytes arrived, shown in the hex view or the character view: a reply in the hex view is
    // said as hex, in the character view as words.
    void received(QByteArrayView bytes, bool hexView);
    // A key or click of the operator's: a stream is not told again until it pauses; a
    // screen reader has stopped what it said, so a reply that waits comes now.
    void operatorActed();
    // Ctrl: the operator stopped the speech; what waits to be said of the device's text is
    // dropped.
    void stop();
    // Something the operator must hear before any reply (a loss, a failed send, a connect's
    // result) is told now: replies that wait are dropped, and the next one does not wait for
    // one that is still being said.
    void giveWay();

    // Says again, without the detail, the reply `back` replies before the last one (0 for the
    // last), whole, by lines; false when there is none. Its lines are then read one by one.
    bool sayReplyAgain(int back);
    // Says the next (or the previous) line of the reply said again last, or of the last reply;
    // at either end the end line again. False when there is no reply.
    bool sayReplyLine(bool next);

    const Announcer &announcer() const { return announcer_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool tell();
    // Hands text to the announcer and notes how long it will take to say.
    void say(const QString &text, const QString &detail);
    // Says the reply that waited for an older one to be said, if any.
    void sayHeld();
    // Text has kept coming for streamAfterMs and still comes.
    bool streaming() const;
    // What is said of the bytes gathered since the last tell, as lines.
    QStringList spokenPending() const;

    Announcer announcer_;
    std::function<QString()> detail_;
    QByteArray pending_;           // what waits to be said, at most maxPendingBytes
    qint64 pendingBytes_ = 0;      // the bytes that came since the last tell
    bool pendingHex_ = false;      // the view it came in
    bool toldEndedWithCr_ = false; // the reply said last ended with a CR, its LF may follow
    bool muted_ = false;           // the operator acted during this stream
    bool watching_ = false;        // the operator's keys and clicks
    QElapsedTimer lastArrival_;
    QElapsedTimer flowSince_;    // since text began to come without a pause
    QElapsedTimer pendingSince_; // since the first of pendingBytes_ came
    QElapsedTimer lastTold_;
    QElapsedTimer saidAt_; // when the last text was handed to the announcer
    qint64 sayingMs_ = 0;  // and how long it takes to say
    // A reply that waits for the one being said, with its detail, and the replies it replaced.
    QString held_;
    QString heldDetail_;
    int skipped_ = 0;
    QTimer heldTimer_;
    // The replies said, by lines, the last one last; where reading again stands.
    QList<QStringList> history_;
    int againReply_ = -1;
    int againLine_ = -1;
    accessibleEvents::Pacer pacer_{gapMs, [this] { return tell(); }, gatherMs};
};

} // namespace console
