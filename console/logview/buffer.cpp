// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/logview/buffer.h"

#include "codec/cp1251.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace console {

std::optional<QByteArray> logBytesFromText(const QString &text)
{
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return codec::encode(s);
}

LogBuffer::LogBuffer() : starts_{0} {}

LogBuffer::~LogBuffer()
{
    std::free(data_);
}

void LogBuffer::reserve(qsizetype need)
{
    if (need <= cap_)
        return;
    // Growing by an eighth keeps the slack under 1/8 of the text. Blocks this large live in
    // their own mappings, which glibc's realloc grows with mremap, so growth does not copy.
    qsizetype newCap = std::max<qsizetype>(need, cap_ + cap_ / 8);
    newCap = std::max<qsizetype>(newCap, 4096);
    void *p = std::realloc(data_, size_t(newCap));
    if (!p)
        qBadAlloc();
    data_ = static_cast<char *>(p);
    cap_ = newCap;
}

void LogBuffer::clear()
{
    std::free(data_);
    data_ = nullptr;
    len_ = cap_ = 0;
    starts_.assign(1, 0);
    starts_.shrink_to_fit();
    longest_ = 0;
    longestStale_ = false;
}

void LogBuffer::assign(QByteArrayView bytes)
{
    QByteArray own;
    if (data_ && bytes.data() >= data_ && bytes.data() < data_ + cap_) {
        own = bytes.toByteArray();
        bytes = own;
    }
    clear();
    append(bytes);
}

qsizetype LogBuffer::lineOf(qsizetype pos) const
{
    auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    return qsizetype(it - starts_.begin()) - 1;
}

qsizetype LogBuffer::longestLine() const
{
    if (longestStale_) {
        qsizetype m = 0;
        for (qsizetype i = 0, n = lineCount(); i < n; ++i)
            m = std::max(m, lineLength(i));
        longest_ = m;
        longestStale_ = false;
    }
    return longest_;
}

qsizetype LogBuffer::memoryUsage() const
{
    return cap_ + qsizetype(starts_.capacity() * sizeof(qsizetype)) + qsizetype(sizeof(*this));
}

void LogBuffer::replace(qsizetype pos, qsizetype count, QByteArrayView bytes)
{
    Q_ASSERT(pos >= 0 && pos <= len_ && count >= 0 && count <= len_ - pos);
    // Text taken from this very buffer would move under us.
    QByteArray own;
    if (data_ && bytes.data() >= data_ && bytes.data() < data_ + cap_) {
        own = bytes.toByteArray();
        bytes = own;
    }
    const qsizetype ins = bytes.size();
    // Appending only lengthens lines, unless an LF completes the CR that ended the text,
    // which takes that CR out of its line.
    const bool onlyGrows = pos == len_ && count == 0 &&
                           !(ins > 0 && bytes[0] == '\n' && len_ > 0 && data_[len_ - 1] == '\r');

    // A break can be made or broken one byte either side of the edit: its CR may be the byte
    // before pos, its LF the byte after the removed part. Lines from there on are affected.
    const qsizetype firstAffected = lineOf(std::max<qsizetype>(pos - 1, 0));
    if (!onlyGrows && !longestStale_) {
        const qsizetype last = lineOf(std::min(pos + count + 1, len_));
        for (qsizetype i = firstAffected; i <= last; ++i) {
            if (lineLength(i) == longest_) {
                longestStale_ = true;
                break;
            }
        }
    }

    const qsizetype newLen = len_ - count + ins;
    reserve(newLen);
    if (pos + count < len_)
        std::memmove(data_ + pos + ins, data_ + pos + count, size_t(len_ - pos - count));
    if (ins)
        std::memcpy(data_ + pos, bytes.data(), size_t(ins));
    len_ = newLen;

    // Old starts whose CR or LF was removed, or which the insertion splits, go; later ones
    // shift; the edited stretch and the byte after it are scanned for breaks again.
    auto lo = std::lower_bound(starts_.begin(), starts_.end(), pos + 1);
    auto hi = std::upper_bound(lo, starts_.end(), pos + count + 1);
    const qsizetype delta = ins - count;
    if (delta)
        for (auto it = hi; it != starts_.end(); ++it)
            *it += delta;
    std::vector<qsizetype> found;
    // An LF at q ends a line when the byte before it is CR: q runs over the bytes that are
    // new or next to new ones.
    const qsizetype qFrom = std::max<qsizetype>(pos, 1);
    const qsizetype qTo = std::min(pos + ins + 1, len_); // exclusive
    for (qsizetype q = qFrom; q < qTo;) {
        const void *hit = std::memchr(data_ + q, '\n', size_t(qTo - q));
        if (!hit)
            break;
        q = static_cast<const char *>(hit) - data_;
        if (data_[q - 1] == '\r')
            found.push_back(q + 1);
        ++q;
    }
    if (hi - lo == qsizetype(found.size())) {
        std::copy(found.begin(), found.end(), lo);
    } else {
        const auto at = starts_.erase(lo, hi);
        starts_.insert(at, found.begin(), found.end());
    }

    if (!longestStale_) {
        const qsizetype last = lineOf(std::min(pos + ins + 1, len_));
        for (qsizetype i = firstAffected; i <= last; ++i)
            longest_ = std::max(longest_, lineLength(i));
    }
}

} // namespace console
