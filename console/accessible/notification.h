// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is to say of itself, wherever the operator's focus is: the status label's
// new text, the device's answer. Qt 6.4's bridge sends a change of a name or a description with
// no text Orca can speak, and Orca passes over alerts and status bars; an object of role
// Notification that shows is spoken from any focus position.
#pragma once

#include <QObject>
#include <QString>

class QLabel;

namespace console {

// Makes a screen reader stop what it is saying, so that what the window tells next (a loss, a
// failed send, and the box that says so) is heard at once. Orca 43 queues every notification
// behind its speech, and a message box does not stop it either: the box's window is told active
// before the window under it is told inactive, which Orca then passes over. window, which
// installSpeechInterrupt prepared, is told inactive for a moment, which makes Orca stop.
void installSpeechInterrupt(QWidget *window);
void interruptSpeech(QWidget *window);

// Gives label an interface of role Notification named by its text (trimmed, as it is drawn);
// announceLabel then tells its current text, or spoken in its place (a form a synthesizer reads
// better) for as long as the label shows that text.
void installNotificationAccessibility(QLabel *label);
void announceLabel(QLabel *label, const QString &spoken = {});

// A notification of no widget of its own, spoken as its text then its detail. Its interface's
// parent is the widget it speaks for, where a reader exploring from it finds the context.
class Announcer : public QObject
{
public:
    // about outlives the announcer (which may be a member of one of its children).
    explicit Announcer(QWidget *about) : about_(about) { registerInterface(); }

    QWidget *about() const { return about_; }
    const QString &text() const { return text_; }
    const QString &detail() const { return detail_; }
    // Tells text and detail now, when anyone listens.
    void say(const QString &text, const QString &detail = {});

private:
    void registerInterface();

    QWidget *about_;
    QString text_;
    QString detail_;
};

} // namespace console
