// SPDX-License-Identifier: GPL-3.0-or-later
// What becomes of each chunk the port delivers: kept as the received chunk, shown at the end of
// the exchange log in the view the operator chose, counted while counting is on, and handed to
// what screen readers say of the device's replies.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class QAbstractButton;

// The last delivered chunk and the running count of bytes counted while counting was on (64
// bits, so a long capture never turns negative). Module-level, as long as the program.
extern QByteArray RxData;
extern qint64 RxTotal;

namespace console {

class BackdropLabel;
class LogView;
class ReplySpeech;

// The controls read as each chunk is shown (so a change affects later chunks only), and the
// two written.
struct ReceiveControls
{
    LogView *log;
    QAbstractButton *charView;      // chosen: the character view; else the hex view
    QAbstractButton *charDuplicate; // the character view's hex duplicate
    QAbstractButton *hexDuplicate;  // the hex view's character duplicate
    QAbstractButton *counting;
    BackdropLabel *count; // paced: a stream repaints it with the lamp, not per chunk
};

class Receiver
{
public:
    // The controls outlive the receiver; what is said of the replies is the log's.
    explicit Receiver(const ReceiveControls &controls);

    // RxData := the size bytes at data; false for an empty chunk, which is not shown.
    bool take(const char *data, int size);
    // RxData at the end of the log, with one append; counted; heard.
    void ShowReceived();
    // The count back to 0, in the label too.
    void resetCount();

    ReplySpeech &speech() { return *speech_; }

private:
    ReceiveControls controls_;
    ReplySpeech *speech_;
};

} // namespace console
