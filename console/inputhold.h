// SPDX-License-Identifier: GPL-3.0-or-later
// InputHold: while a command runs with the event loop turning (a long send), holds back the
// operator's keyboard and mouse input to one window and hands it over, in order, once the
// command is done, so nothing the operator does can start another command meanwhile. Esc is
// not held: it is the request to stop the command, and it throws away everything held (a click
// on "send" made before it must not start the line again once it has stopped).
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

class QEvent;
class QWidget;

namespace console {

class InputHold : public QObject
{
    Q_OBJECT
public:
    // Starts holding the input of window (and of every widget in it).
    explicit InputHold(QWidget *window);
    // Stops holding and posts what was held to where it was going, in order; nothing when Esc
    // was pressed.
    ~InputHold() override;

    // Esc was pressed in the window since the hold began: what was held is dropped, and so is
    // what comes after it until the hold ends.
    bool stopRequested() const { return stopRequested_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isOurs(QObject *receiver) const;

    struct Held
    {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    QPointer<QWidget> window_;
    std::vector<Held> held_;
    bool stopRequested_ = false;
};

} // namespace console
