// SPDX-License-Identifier: GPL-3.0-or-later
// LogModel: the exchange log's text with its caret, anchor and goal column, and no widget: where
// the caret may stand, how it moves by word and by line, and what an edit covers. The view and
// the accessible interface both ask it for word boundaries, so a screen reader hears the words
// a double click selects.
#pragma once

#include "console/logview/buffer.h"

#include <QByteArrayView>

namespace console {

enum class CharClass : unsigned char { Space, Word, Other };
// Control characters count as space, so a word never runs across one.
CharClass charClass(char byte);

// Bytes [start, end) of the text.
struct Span
{
    qsizetype start = 0;
    qsizetype end = 0;
    bool isEmpty() const { return start == end; }
};

class LogModel
{
public:
    const LogBuffer &buffer() const { return buf_; }
    QByteArrayView text() const { return buf_.view(); }
    qsizetype size() const { return buf_.size(); }

    qsizetype caret() const { return caret_; }
    qsizetype anchor() const { return anchor_; }
    bool hasSelection() const { return caret_ != anchor_; }
    qsizetype selectionStart() const { return std::min(caret_, anchor_); }
    qsizetype selectionEnd() const { return std::max(caret_, anchor_); }
    Span selection() const { return {selectionStart(), selectionEnd()}; }
    // The selected bytes, without a copy; valid until the next change of the text.
    QByteArrayView selectedBytes() const { return slice(selection()); }
    QByteArrayView slice(Span s) const { return buf_.view().sliced(s.start, s.end - s.start); }

    // The caret's line and column (0-based, in characters).
    qsizetype caretLine() const { return buf_.lineOf(caret_); }
    qsizetype caretColumn() const { return caret_ - buf_.lineStart(caretLine()); }
    qsizetype lineEnd(qsizetype line) const { return buf_.lineStart(line) + buf_.lineLength(line); }

    // The nearest place the caret may stand: inside the text and never between CR and LF.
    qsizetype snap(qsizetype pos) const;
    // Moves the caret (and the anchor too unless keepAnchor); false when nothing changed.
    // Any move but a vertical one (keepGoal) forgets the goal column.
    bool moveCaret(qsizetype pos, bool keepAnchor, bool keepGoal = false);
    // Where the caret lands on another line: at the column it had when vertical motion began.
    qsizetype verticalTarget(qsizetype line);
    // One character right of pos, a CR LF counting as one.
    qsizetype nextPosition(qsizetype pos) const;
    // Word motion as edit boxes do it: to the start of this or the previous word, to the start
    // of the next one; at a line's edge to the neighbouring line.
    qsizetype wordLeft(qsizetype pos) const;
    qsizetype wordRight(qsizetype pos) const;
    // The run of one class of characters that holds the character at pos (before its line's
    // end); a character of no word class stands alone.
    Span wordAt(qsizetype pos) const;
    // What a double click at pos selects: the word there, or the one that ends at the line's end.
    Span wordToSelect(qsizetype pos) const;

    // What an edit of [start, end) covers: from a place the caret may stand, and a line break
    // whole or not at all.
    Span editSpan(qsizetype start, qsizetype end) const;
    // What Backspace and Delete (by word with Ctrl) remove: the selection if there is one; empty
    // when there is nothing on that side.
    Span backwardDeletion(bool word) const;
    Span forwardDeletion(bool word) const;

    // Replaces an edit span with bytes; the caret ends after them.
    void replace(Span span, QByteArrayView bytes);
    // Adds bytes at the end; the caret stays.
    void append(QByteArrayView bytes) { buf_.append(bytes); }
    // Replaces the whole text; the caret goes to the start.
    void assign(QByteArrayView bytes);
    // Puts caret and anchor at pos.
    void collapseTo(qsizetype pos);

private:
    CharClass classAt(qsizetype pos) const { return charClass(buf_.at(pos)); }

    LogBuffer buf_;
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    // Column the caret keeps while moving up and down through shorter lines.
    qsizetype goalColumn_ = -1;
};

} // namespace console
