#include "outline.h"

#include "cp1251.h"
#include "hexconv.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <algorithm>
#include <limits>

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

OutLineValidator::OutLineValidator(QLineEdit *edit, std::function<bool()> hexMode)
    : QValidator(edit), hexMode_(std::move(hexMode)), before_(edit->text())
{
    // QLineEdit judges a change before it commits it, and its text() already shows the change
    // then, so the text before it is kept here.
    connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { before_ = text; });
}

QValidator::State OutLineValidator::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos);
    if (asIs_)
        return Acceptable;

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

    if (!cp1251::encodable(QStringView(input).sliced(head, end - head)))
        return Invalid;
    if (hexMode_ && hexMode_()) {
        for (qsizetype k = head; k < end; ++k) {
            if (isHexLower(input[k]))
                input[k] = input[k].toUpper();
            else if (!isHexUpperOrSpace(input[k]))
                return Invalid;
        }
    }
    return Acceptable;
}

void OutLineValidator::setTextAsIs(QLineEdit *edit, const QString &text)
{
    // QLineEdit runs the validator even on setText; a refusal there would not stop the text,
    // but would leave the field taking the next invalid change, so the guard stands aside.
    auto *guard = qobject_cast<OutLineValidator *>(const_cast<QValidator *>(edit->validator()));
    if (guard)
        guard->asIs_ = true;
    edit->setText(text);
    if (guard)
        guard->asIs_ = false;
}

OutLineValidator *installOutLineValidator(QLineEdit *edit, std::function<bool()> hexMode)
{
    auto *guard = new OutLineValidator(edit, std::move(hexMode));
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setValidator(guard);
    return guard;
}
