// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/choicegroup.h"

#include <QEvent>
#include <QKeyEvent>
#include <QRadioButton>
#include <algorithm>

namespace console {

namespace {

class ChoiceKeys : public QObject
{
public:
    ChoiceKeys(const QList<QRadioButton *> &buttons, QObject *parent)
        : QObject(parent), buttons_(buttons)
    {
    }

    // Only the chosen button is in the Tab chain; a click still reaches any of them.
    void followChoice()
    {
        for (QRadioButton *b : buttons_)
            b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        if (std::none_of(buttons_.begin(), buttons_.end(),
                         [](QRadioButton *b) { return b->isChecked(); }))
            buttons_.first()->setFocusPolicy(Qt::StrongFocus);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        int step = 0;
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            step = -1;
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            step = 1;
            break;
        default:
            return false;
        }
        const qsizetype at = buttons_.indexOf(static_cast<QRadioButton *>(watched));
        if (at < 0)
            return false;
        const qsizetype n = buttons_.size();
        QRadioButton *next = buttons_[(at + step + n) % n];
        next->setChecked(true);
        next->setFocus(Qt::TabFocusReason);
        return true;
    }

private:
    QList<QRadioButton *> buttons_;
};

} // namespace

void makeChoiceGroup(const QList<QRadioButton *> &buttons, const QString &groupName)
{
    if (buttons.isEmpty())
        return;
    auto *keys = new ChoiceKeys(buttons, buttons.first());
    for (QRadioButton *b : buttons) {
        b->installEventFilter(keys);
        b->setAccessibleDescription(groupName);
        QObject::connect(b, &QRadioButton::toggled, keys, [keys] { keys->followChoice(); });
    }
    keys->followChoice();
}

} // namespace console
