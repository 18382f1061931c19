// SPDX-License-Identifier: GPL-3.0-or-later
// BoxCatcher: finds the modal message boxes a handler opens while a window test drives it,
// records what each one said and closes it with OK, so the handler can run on.
//
// Start it before calling the handler; a timer polls QApplication::activeModalWidget() from
// inside the box's own event loop, so every box is seen, however many the handler opens one
// after the other:
//
//     BoxCatcher boxes;
//     QTest::mouseClick(form.ui->btOutCOM, Qt::LeftButton);   // returns once all are closed
//     QCOMPARE(boxes.count(), 1);
//     QCOMPARE(boxes.at(0).caption, QStringLiteral("Внимание"));
//     QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
//
// A box is closed through its OK button; one without OK is rejected (as the Escape key would).
// The catcher polls from construction until it is destroyed or stop() is called.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

class BoxCatcher : public QObject
{
    Q_OBJECT
public:
    struct Box
    {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // Whether the box was application-modal (all other windows blocked while it showed).
        bool applicationModal = false;
    };

    explicit BoxCatcher(QObject *parent = nullptr, int pollMs = 5);
    ~BoxCatcher() override;

    void start();
    void stop();

    // The boxes seen so far, in the order they appeared.
    const QList<Box> &boxes() const { return boxes_; }
    qsizetype count() const { return boxes_.size(); }
    const Box &at(qsizetype i) const { return boxes_.at(i); }
    void clear() { boxes_.clear(); }

    // Spins the event loop until at least n boxes were seen or timeoutMs passed; true if seen.
    // Only needed when a box opens from a timer or a received-data event rather than from a
    // handler the test calls.
    bool waitFor(qsizetype n, int timeoutMs = 5000);

signals:
    // Emitted after a box has been recorded, before it is closed.
    void caught(const BoxCatcher::Box &box);

private:
    void poll();

    QTimer timer_;
    QList<Box> boxes_;
};
