// SPDX-License-Identifier: GPL-3.0-or-later
// LogBuffer: the text of the exchange log as Windows-1251 bytes in one growable block, with
// the offsets at which lines start. Lines end with CR LF and only with CR LF.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace console {

// The bytes that typed, pasted or accessibility-set text becomes: line breaks of any form
// (LF, CR LF, CR) as CR LF, characters through the code page. Nothing when the code page
// lacks a character: such text is refused whole, never substituted.
std::optional<QByteArray> logBytesFromText(const QString &text);

class LogBuffer
{
public:
    LogBuffer();
    ~LogBuffer();
    LogBuffer(const LogBuffer &) = delete;
    LogBuffer &operator=(const LogBuffer &) = delete;

    qsizetype size() const { return len_; }
    const char *data() const { return data_ ? data_ : ""; }
    QByteArrayView view() const { return QByteArrayView(data(), len_); }
    char at(qsizetype pos) const { return data_[pos]; }

    // Replaces count bytes at pos with bytes: O(bytes) at the end, a memmove elsewhere.
    void replace(qsizetype pos, qsizetype count, QByteArrayView bytes);
    void append(QByteArrayView bytes) { replace(len_, 0, bytes); }
    // Drops the text and gives its memory back.
    void clear();
    // Replaces the whole text, memory included (bytes may view this buffer).
    void assign(QByteArrayView bytes);

    qsizetype lineCount() const { return qsizetype(starts_.size()); }
    qsizetype lineStart(qsizetype line) const { return starts_[size_t(line)]; }
    // Characters of a line, its CR LF not counted.
    qsizetype lineLength(qsizetype line) const
    {
        const qsizetype end = line + 1 < lineCount() ? starts_[size_t(line + 1)] - 2 : len_;
        return end - starts_[size_t(line)];
    }
    // The line holding pos; a position between CR and LF counts to the line they end.
    qsizetype lineOf(qsizetype pos) const;
    // Length of the longest line; recounted from the line index only after an edit shortened
    // what was the longest line.
    qsizetype longestLine() const;

    // True when pos falls between the CR and the LF of a line break.
    bool insideBreak(qsizetype pos) const
    {
        return pos > 0 && pos < len_ && data_[pos - 1] == '\r' && data_[pos] == '\n';
    }

    // Bytes held for the text and the line index.
    qsizetype memoryUsage() const;

private:
    void reserve(qsizetype need);

    char *data_ = nullptr;
    qsizetype len_ = 0;
    qsizetype cap_ = 0;
    std::vector<qsizetype> starts_;
    mutable qsizetype longest_ = 0;
    mutable bool longestStale_ = false;
};

} // namespace console
