// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/sendfield/field.h"

#include "codec/cp1251.h"
#include "console/sendfield/accessible.h"
#include "hexconv/hexconv.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <algorithm>
#include <limits>

namespace console {

namespace {

bool isHexUpperOrSpace(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || c == u' ';
}

bool isHexLower(QChar c)
{
    return c >= u'a' && c <= u'f';
}

} // namespace

HexKeyVerdict filterHexKey(const QKeyEvent &event)
{
    // These bring text in (or take it out) without typing a character; in hex mode they do
    // nothing, as the control characters Ctrl+V, Ctrl+X and Ctrl+Z do.
    for (const auto key :
         {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo}) {
        if (event.matches(key))
            return {HexKeyVerdict::Discard, {}};
    }
    switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: // removes a character, types none
    case Qt::Key_Tab:    // moves the focus
    case Qt::Key_Backtab:
        return {HexKeyVerdict::Take, {}};
    default:
        break;
    }
    const QString text = event.text();
    // Caret movement and modifier keys type nothing.
    if (text.isEmpty())
        return {HexKeyVerdict::Take, {}};
    // With Ctrl held a letter types a control character (Ctrl+A is 0x01), whatever text the
    // event carries.
    if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return {HexKeyVerdict::Discard, {}};

    QString upper = text;
    bool changed = false;
    for (QChar &c : upper) {
        if (isHexLower(c)) {
            c = c.toUpper();
            changed = true;
        } else if (!isHexUpperOrSpace(c)) {
            return {HexKeyVerdict::Discard, {}};
        }
    }
    if (changed)
        return {HexKeyVerdict::Replace, upper};
    return {HexKeyVerdict::Take, {}};
}

QByteArray specialCharText(int index)
{
    if (index >= 0 && index <= 31)
        return QByteArray("\\") + QByteArray::fromStdString(IntToHexStr(index, 2));
    if (index == 32)
        return QByteArrayLiteral("\\\\");
    return {};
}

CodePageValidator::CodePageValidator(QLineEdit *edit) : QValidator(edit), before_(edit->text())
{
    // QLineEdit judges a change before it commits it, and its text() already shows the change
    // then, so the text before it is kept here.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { before_ = text; });
}

QValidator::State CodePageValidator::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos);
    // What the change brings in: input without the longest head and tail it shares with the
    // text before it.
    const qsizetype common = std::min(before_.size(), input.size());
    qsizetype head = 0;
    while (head < common && before_[head] == input[head])
        ++head;
    qsizetype tail = 0;
    while (tail < common - head &&
           before_[before_.size() - 1 - tail] == input[input.size() - 1 - tail])
        ++tail;
    const qsizetype end = input.size() - tail;
    return codec::encodable(QStringView(input).sliced(head, end - head)) ? Acceptable : Invalid;
}

CodePageValidator *installCodePageValidator(QLineEdit *edit)
{
    auto *guard = new CodePageValidator(edit);
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setValidator(guard);
    return guard;
}

CodePageLineEdit::CodePageLineEdit(QWidget *parent) : QLineEdit(parent)
{
    // First: installing the validator changes the field's length limit, which raises an
    // accessible event, and the event has Qt build (and keep) an interface for the field.
    installSendFieldAccessible(this);
    installCodePageValidator(this);
}

} // namespace console
