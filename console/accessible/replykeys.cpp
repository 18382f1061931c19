// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/accessible/replykeys.h"

#include "console/accessible/notification.h"
#include "console/accessible/replyspeech.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <memory>

namespace console {

void bindReplyKeys(QWidget *window, ReplySpeech &speech, Announcer &none)
{
    const auto bind = [window](QKeySequence keys, auto action) {
        auto *shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, action);
    };
    const auto noReplies = [&none] { none.say(QStringLiteral("ответов нет")); };
    // How far back Shift+F9 has gone; F9 starts again from the last reply.
    const auto back = std::make_shared<int>(0);
    bind(QKeySequence(Qt::Key_F9), [&speech, back, noReplies] {
        *back = 0;
        if (!speech.sayReplyAgain(0))
            noReplies();
    });
    bind(QKeySequence(Qt::SHIFT | Qt::Key_F9), [&speech, back, noReplies] {
        if (speech.sayReplyAgain(*back + 1))
            ++*back;
        else if (!speech.sayReplyAgain(*back))
            noReplies();
    });
    bind(QKeySequence(Qt::Key_F8), [&speech, noReplies] {
        if (!speech.sayReplyLine(true))
            noReplies();
    });
    bind(QKeySequence(Qt::SHIFT | Qt::Key_F8), [&speech, noReplies] {
        if (!speech.sayReplyLine(false))
            noReplies();
    });
}

} // namespace console
