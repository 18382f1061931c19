// SPDX-License-Identifier: GPL-3.0-or-later
// The outgoing line field edCOMout: what a key typed in hex mode does, the guard that keeps
// characters outside Windows-1251 (and, in hex mode, anything but hex digits and spaces) out
// of it, and the escapes the special-character list inserts.
#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QString>
#include <QValidator>

class QKeyEvent;

namespace console {

// The hex-mode key filter's answer for one key press.
struct HexKeyVerdict
{
    enum Kind {
        Take,    // the field handles the key as usual
        Discard, // the key does nothing
        Replace, // the key does nothing, and text (its upper-case letter) is inserted instead
    };
    Kind kind = Take;
    QString text;
};

// Only typed characters are filtered: 0-9, A-F and space are taken, a-f become A-F, Backspace
// is taken, and every other character does nothing, control characters included (Enter,
// Escape, Ctrl+letter). Keys that type no character (arrows, Home, End, Delete, Tab) keep
// working, except the ones that paste, cut, undo or redo, which do nothing.
HexKeyVerdict filterHexKey(const QKeyEvent &event);

// What the special-character list's item inserts: "\" and the two hex digits of the item's
// index for 0..31, "\\" for 32, nothing for any other index.
QByteArray specialCharText(int index);

// Judges every change of the field's text by what it brings in: a character outside the code
// page refuses the whole change, in either mode. So a paste from the context menu, a middle
// click, a drop or an input method cannot bring in a character that has no byte. Hex mode
// filters typed keys only (filterHexKey); pasted text comes in as it is, as the operator
// pasted it. What is already in the field is not judged again.
class CodePageValidator : public QValidator
{
    Q_OBJECT
public:
    explicit CodePageValidator(QLineEdit *edit);

    State validate(QString &input, int &pos) const override;

private:
    QString before_; // the field's text before the change being judged
};

// Guards edit with a CodePageValidator (owned by edit) and lifts QLineEdit's own limit of
// 32767 characters, which would silently cut a long line.
CodePageValidator *installCodePageValidator(QLineEdit *edit);

// The send field: a QLineEdit that takes only the code page, and whose accessible interface edits
// the text the way typing and pasting do, through the field's validator. Qt's own interface for a
// line edit sets the text past the validator when a screen reader inserts or replaces text in it.
class CodePageLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CodePageLineEdit(QWidget *parent = nullptr);
};

} // namespace console
