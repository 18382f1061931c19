// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's input held while a command waits on the port with the event loop turning (a
// long send, a connect to a port on another machine): InputHold holds back the keyboard and
// mouse input to one window and hands it over, in order, once the command is done, so nothing
// the operator does can start another command meanwhile; CommandHold runs the commands so. Esc
// is not held: it is the request to stop the command, and it throws away everything held (a
// click on "send" made before it must not start the line again once it has stopped).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QEvent;
class QWidget;
class TCommPortDriver;

namespace console {

class InputHold : public QObject
{
    Q_OBJECT
public:
    // Starts holding the input of window (and of every widget in it). A press on stopButton
    // (a click, or Space or Enter while it has the focus) asks for the stop as Esc does.
    explicit InputHold(QWidget *window, QWidget *stopButton = nullptr);
    // Stops holding and posts what was held to where it was going, in order; nothing when Esc
    // was pressed.
    ~InputHold() override;

    // Esc was pressed in the window since the hold began: what was held is dropped, and so is
    // what comes after it until the hold ends.
    bool stopRequested() const { return stopRequested_; }
    // Input meant for widget (a click on it, Space or Enter while it has the focus) is dropped,
    // not held: a press that would start the command again once it has ended.
    void refuse(QWidget *widget);
    // The stop was asked for with stopButton, whose command is then still to run.
    bool stopButtonPressed() const { return stopButtonPressed_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isOurs(QObject *receiver) const;
    bool meantForRefused(QObject *receiver, QEvent *event) const;
    bool pressesStopButton(QObject *receiver, QEvent *event) const;

    struct Held
    {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    QPointer<QWidget> window_;
    QPointer<QWidget> stopButton_;
    std::vector<Held> held_;
    std::vector<QPointer<QWidget>> refused_;
    bool stopRequested_ = false;
    bool stopButtonPressed_ = false;
};

// Takes the port's wait hook: while a held command waits on the port, the window keeps painting
// and its timers run (the receive poll, the lamps), its input is held, and Esc stops the wait.
class CommandHold
{
public:
    CommandHold(QWidget *window, TCommPortDriver &port);
    ~CommandHold();
    CommandHold(const CommandHold &) = delete;
    CommandHold &operator=(const CommandHold &) = delete;

    // Runs command with the window's input held, and hands the input over however it ends. A
    // close of the window asked for meanwhile follows, after the input held before it. Input
    // meant for the refused widgets is dropped meanwhile. A press on stopButton stops the command
    // as Esc does, and the button is clicked once it has ended: the way out of a wait on the port
    // is not held up by the wait itself.
    void holdInputWhile(const std::function<void()> &command,
                        const std::vector<QWidget *> &refused = {},
                        QAbstractButton *stopButton = nullptr);

    // A held command runs; the operator's input cannot start anything then.
    bool busy() const { return input_ != nullptr; }
    // Esc was pressed, or the device went away, since the command began.
    bool stopRequested() const;
    // The device went away since the command began.
    bool lossKept() const { return lost_; }

    // The device went away. True when a command runs: the loss is kept for its end, and what the
    // window does about it waits too.
    bool keepDeviceLoss();
    // The window is asked to close. True when a command runs: the request is kept for its end,
    // since closing the port would pull it from under the command.
    bool keepCloseRequest();

private:
    // The port's wait hook: false once the command is to stop.
    bool wait();

    QWidget *window_;
    TCommPortDriver &port_;
    std::unique_ptr<InputHold> input_;
    bool lost_ = false;
    bool closeRequested_ = false;
};

} // namespace console
