// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/logview/model.h"

#include "codec/cp1251.h"

#include <QChar>
#include <algorithm>
#include <array>

namespace console {

CharClass charClass(char byte)
{
    static const std::array<CharClass, 256> table = [] {
        std::array<CharClass, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char16_t u = codec::toUnicode(static_cast<unsigned char>(b));
            const QChar c(u);
            t[size_t(b)] = c.isSpace() || u < 0x20               ? CharClass::Space
                           : (c.isLetterOrNumber() || u == u'_') ? CharClass::Word
                                                                 : CharClass::Other;
        }
        return t;
    }();
    return table[static_cast<unsigned char>(byte)];
}

qsizetype LogModel::snap(qsizetype pos) const
{
    pos = std::clamp<qsizetype>(pos, 0, buf_.size());
    return buf_.insideBreak(pos) ? pos - 1 : pos;
}

bool LogModel::moveCaret(qsizetype pos, bool keepAnchor, bool keepGoal)
{
    pos = snap(pos);
    if (pos == caret_ && (keepAnchor || !hasSelection()))
        return false;
    if (!keepGoal)
        goalColumn_ = -1;
    caret_ = pos;
    if (!keepAnchor)
        anchor_ = pos;
    return true;
}

qsizetype LogModel::verticalTarget(qsizetype line)
{
    line = std::clamp<qsizetype>(line, 0, buf_.lineCount() - 1);
    if (goalColumn_ < 0)
        goalColumn_ = caretColumn();
    return buf_.lineStart(line) + std::min(goalColumn_, buf_.lineLength(line));
}

qsizetype LogModel::nextPosition(qsizetype pos) const
{
    ++pos;
    return buf_.insideBreak(pos) ? pos + 1 : pos;
}

qsizetype LogModel::wordLeft(qsizetype pos) const
{
    const qsizetype line = buf_.lineOf(pos);
    const qsizetype start = buf_.lineStart(line);
    if (pos == start)
        return line > 0 ? lineEnd(line - 1) : 0;
    while (pos > start && classAt(pos - 1) == CharClass::Space)
        --pos;
    if (pos > start) {
        const CharClass c = classAt(pos - 1);
        while (pos > start && classAt(pos - 1) == c)
            --pos;
    }
    return pos;
}

qsizetype LogModel::wordRight(qsizetype pos) const
{
    const qsizetype line = buf_.lineOf(pos);
    const qsizetype end = lineEnd(line);
    if (pos == end)
        return line + 1 < buf_.lineCount() ? buf_.lineStart(line + 1) : pos;
    const CharClass c = classAt(pos);
    if (c != CharClass::Space)
        while (pos < end && classAt(pos) == c)
            ++pos;
    while (pos < end && classAt(pos) == CharClass::Space)
        ++pos;
    return pos;
}

Span LogModel::wordAt(qsizetype pos) const
{
    const qsizetype line = buf_.lineOf(pos);
    const qsizetype start = buf_.lineStart(line);
    const qsizetype end = lineEnd(line);
    const CharClass c = classAt(pos);
    Span w{pos, pos + 1};
    if (c != CharClass::Other) {
        while (w.start > start && classAt(w.start - 1) == c)
            --w.start;
        while (w.end < end && classAt(w.end) == c)
            ++w.end;
    }
    return w;
}

Span LogModel::wordToSelect(qsizetype pos) const
{
    const qsizetype line = buf_.lineOf(pos);
    const qsizetype end = lineEnd(line);
    if (buf_.lineStart(line) == end)
        return {pos, pos};
    return wordAt(pos == end ? pos - 1 : pos);
}

Span LogModel::editSpan(qsizetype start, qsizetype end) const
{
    start = snap(start);
    end = std::clamp<qsizetype>(end, start, buf_.size());
    if (buf_.insideBreak(end))
        ++end;
    return {start, end};
}

Span LogModel::backwardDeletion(bool word) const
{
    if (hasSelection())
        return selection();
    if (caret_ == 0)
        return {0, 0};
    qsizetype from = word ? wordLeft(caret_) : caret_ - 1;
    if (from > 0 && buf_.at(from) == '\n' && buf_.at(from - 1) == '\r')
        --from; // CR LF goes as one
    return {from, caret_};
}

Span LogModel::forwardDeletion(bool word) const
{
    if (hasSelection())
        return selection();
    if (caret_ == buf_.size())
        return {caret_, caret_};
    qsizetype to = word ? wordRight(caret_) : caret_ + 1;
    if (buf_.insideBreak(to))
        ++to;
    return {caret_, to};
}

void LogModel::replace(Span span, QByteArrayView bytes)
{
    buf_.replace(span.start, span.end - span.start, bytes);
    qsizetype c = span.start + bytes.size();
    if (buf_.insideBreak(c))
        ++c;
    collapseTo(c);
}

void LogModel::assign(QByteArrayView bytes)
{
    buf_.assign(bytes);
    collapseTo(0);
}

void LogModel::collapseTo(qsizetype pos)
{
    caret_ = anchor_ = pos;
    goalColumn_ = -1;
}

} // namespace console
