// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/boxcatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

// A repeating timer drives the class. Each tick runs poll(), which takes the active modal widget
// if it is a visible message box, stores a record in boxes_, emits caught() and then closes the
// box. The timer fires only while events are processed, which a box's own event loop or the
// qWait() in waitFor() provides.
BoxCatcher::BoxCatcher(QObject *parent, int pollMs) : QObject(parent)
{
    timer_.setInterval(pollMs);
    connect(&timer_, &QTimer::timeout, this, &BoxCatcher::poll);
    start();
}

BoxCatcher::~BoxCatcher() = default;

void BoxCatcher::start()
{
    timer_.start();
}

void BoxCatcher::stop()
{
    timer_.stop();
}

bool BoxCatcher::waitFor(qsizetype n, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The size is tested before the clock, so boxes recorded earlier count and an n of 0 returns
    // true at once.
    while (boxes_.size() < n && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return boxes_.size() >= n;
}

void BoxCatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    // A box being closed may still be the active modal widget until it is hidden.
    if (!box || !box->isVisible())
        return;
    Box seen;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
    // Recorded before the click below, because closing the box lets the handler run on and the box
    // may then be gone.
    boxes_.append(seen);
    emit caught(seen);
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}
