// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/inputhold.h"

#include "serial/CPDrv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace console {

InputHold::InputHold(QWidget *window, QWidget *stopButton)
    : window_(window), stopButton_(stopButton)
{
    // An application filter sees the platform's input where it enters the window (so it is
    // handed over later through the same routing: focus, grabs, double clicks) and also input
    // sent straight to a widget.
    QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold()
{
    QCoreApplication::instance()->removeEventFilter(this);
    for (Held &h : held_)
        if (h.receiver)
            QCoreApplication::postEvent(h.receiver, h.event.release());
}

bool InputHold::isOurs(QObject *receiver) const
{
    if (!window_ || !receiver)
        return false;
    if (receiver->isWindowType())
        return receiver == window_->windowHandle();
    // A message box is a window of its own: it takes its clicks while the command runs.
    return receiver->isWidgetType() && static_cast<QWidget *>(receiver)->window() == window_;
}

void InputHold::refuse(QWidget *widget)
{
    refused_.emplace_back(widget);
}

bool InputHold::meantForRefused(QObject *receiver, QEvent *event) const
{
    QWidget *target = nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The platform's clicks come to the window, which passes them to the widget under the
        // pointer.
        target = receiver->isWidgetType()
                     ? static_cast<QWidget *>(receiver)
                     : window_->childAt(window_->mapFromGlobal(
                           static_cast<QMouseEvent *>(event)->globalPosition().toPoint()));
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            target = QApplication::focusWidget();
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return target && std::any_of(refused_.begin(), refused_.end(), [target](const auto &w) {
               return w && (w == target || w->isAncestorOf(target));
           });
}

bool InputHold::pressesStopButton(QObject *receiver, QEvent *event) const
{
    if (!stopButton_ || !stopButton_->isEnabled() || !window_)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        // Seen first where it enters the window, before any widget has it.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        QWidget *target = receiver->isWindowType() ? window_->childAt(mouse->position().toPoint())
                                                   : static_cast<QWidget *>(receiver);
        return target == stopButton_ || stopButton_->isAncestorOf(target);
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        return (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
               QApplication::focusWidget() == stopButton_;
    }
    return false;
}

bool InputHold::eventFilter(QObject *watched, QEvent *event)
{
    if (!stopRequested_ && isOurs(watched) && pressesStopButton(watched, event)) {
        // Taken, not held, as Esc is: the button's command follows once the command has ended.
        stopRequested_ = true;
        stopButtonPressed_ = true;
        held_.clear();
        return true;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        if (!isOurs(watched))
            return false;
        // Accepted, so no shortcut fires during the send. The key press itself is held below and
        // handed to its widget afterwards; shortcut matching is not run again for it, so a key
        // that only a shortcut would take is dropped (the window defines no shortcuts).
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (!isOurs(watched))
            return false;
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            // Taken, not held: the stop is all it asks for.
            if (event->type() == QEvent::KeyPress) {
                stopRequested_ = true;
                held_.clear();
            }
            return true;
        }
        break;
    case QEvent::MouseMove:
        if (!isOurs(watched))
            return false;
        // Only where the pointer ended up matters; a long send must not pile up moves.
        if (!held_.empty() && held_.back().receiver == watched &&
            held_.back().event->type() == QEvent::MouseMove &&
            static_cast<QMouseEvent *>(held_.back().event.get())->buttons() ==
                static_cast<QMouseEvent *>(event)->buttons()) {
            held_.back().event.reset(event->clone());
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        if (!isOurs(watched))
            return false;
        break;
    default:
        return false;
    }
    if (!stopRequested_ && !meantForRefused(watched, event))
        held_.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

CommandHold::CommandHold(QWidget *window, TCommPortDriver &port) : window_(window), port_(port)
{
    port_.setWaitHook([this] { return wait(); });
}

CommandHold::~CommandHold()
{
    port_.setWaitHook({});
}

void CommandHold::holdInputWhile(const std::function<void()> &command,
                                 const std::vector<QWidget *> &refused, QAbstractButton *stopButton)
{
    lost_ = false;
    closeRequested_ = false;
    input_ = std::make_unique<InputHold>(window_, stopButton);
    for (QWidget *w : refused)
        input_->refuse(w);
    // An exception out of the command must not leave the window deaf to the operator.
    const auto handOver = qScopeGuard([this, stop = QPointer<QAbstractButton>(stopButton)] {
        const bool stopPressed = input_->stopButtonPressed();
        input_.reset();
        if (stopPressed && stop)
            QMetaObject::invokeMethod(
                stop, [stop] { stop->click(); }, Qt::QueuedConnection);
        // Queued after the input the hold has just handed over, which came before the request.
        if (std::exchange(closeRequested_, false) && window_)
            QMetaObject::invokeMethod(
                window_, [window = window_] { window->close(); }, Qt::QueuedConnection);
    });
    command();
}

bool CommandHold::stopRequested() const
{
    return lost_ || (input_ && input_->stopRequested());
}

bool CommandHold::keepDeviceLoss()
{
    if (!input_)
        return false;
    lost_ = true;
    return true;
}

bool CommandHold::keepCloseRequest()
{
    if (!input_)
        return false;
    closeRequested_ = true;
    return true;
}

bool CommandHold::wait()
{
    if (!input_)
        return true;
    // Timers (the receive poll, the lamps) and painting go on; the operator's input is held,
    // and the hold also sees Esc.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !stopRequested();
}

} // namespace console
