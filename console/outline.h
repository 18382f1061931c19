// The outgoing line field edCOMout: what a key typed in hex mode does, the guard that keeps
// characters outside Windows-1251 (and, in hex mode, anything but hex digits and spaces) out
// of it, and the escapes the special-character list inserts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QValidator>
#include <functional>

class QKeyEvent;
class QLineEdit;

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
// page refuses the change in either mode; in hex mode, so does any character but a hex digit
// or a space, and a-f come in as A-F. So a paste from the context menu, a middle click, a drop
// or an input method is held to the same rules as typing. What is already in the field is not
// judged again (an escape the special-character list put there in hex mode stays).
class OutLineValidator : public QValidator
{
    Q_OBJECT
public:
    // hexMode tells whether the field is read as hex at the moment of a change.
    OutLineValidator(QLineEdit *edit, std::function<bool()> hexMode);

    State validate(QString &input, int &pos) const override;

    // Sets the field's text as it is, for text the program itself puts there; the text must
    // already be encodable. Works on any QLineEdit, guarded or not.
    static void setTextAsIs(QLineEdit *edit, const QString &text);

private:
    std::function<bool()> hexMode_;
    QString before_; // the field's text before the change being judged
    bool asIs_ = false;
};

// Guards edit with an OutLineValidator (owned by edit) and lifts QLineEdit's own limit of
// 32767 characters, which would silently cut a long line.
OutLineValidator *installOutLineValidator(QLineEdit *edit, std::function<bool()> hexMode);
