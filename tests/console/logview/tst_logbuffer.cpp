// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the log's storage: line starts and the longest line kept right through edits that
// make, split and join CR LF pairs, and memory held near one byte per character.
#include "console/logview/buffer.h"

#include <QRandomGenerator>
#include <QTest>

using console::LogBuffer;

namespace {

// Line starts of a text counted the slow way: after every CR LF.
std::vector<qsizetype> startsOf(QByteArrayView t)
{
    std::vector<qsizetype> s{0};
    for (qsizetype i = 1; i < t.size(); ++i)
        if (t[i - 1] == '\r' && t[i] == '\n')
            s.push_back(i + 1);
    return s;
}

// Compares the buffer's index with the slow count; returns a message on the first mismatch.
QByteArray mismatch(const LogBuffer &b)
{
    const std::vector<qsizetype> want = startsOf(b.view());
    if (b.lineCount() != qsizetype(want.size()))
        return "line count " + QByteArray::number(b.lineCount()) + " want " +
               QByteArray::number(qsizetype(want.size()));
    qsizetype longest = 0;
    for (qsizetype i = 0; i < b.lineCount(); ++i) {
        if (b.lineStart(i) != want[size_t(i)])
            return "start of line " + QByteArray::number(i);
        const qsizetype end = i + 1 < b.lineCount() ? want[size_t(i + 1)] - 2 : b.size();
        if (b.lineLength(i) != end - want[size_t(i)])
            return "length of line " + QByteArray::number(i);
        longest = std::max(longest, end - want[size_t(i)]);
    }
    if (b.longestLine() != longest)
        return "longest " + QByteArray::number(b.longestLine()) + " want " +
               QByteArray::number(longest);
    return {};
}

} // namespace

class TestLogBuffer : public QObject
{
    Q_OBJECT
private slots:
    void editAtBreaks_data();
    void editAtBreaks();
    void randomEditsKeepIndex();
    void lineOfPosition();
    void memoryNearOneBytePerChar();
    void textFromItsOwnBuffer();
};

void TestLogBuffer::editAtBreaks_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("insert");

    QTest::newRow("append LF after CR makes a break")
        << QByteArray("ab\r") << 3 << 0 << QByteArray("\ncd");
    QTest::newRow("insert between CR and LF splits the break")
        << QByteArray("ab\r\ncd") << 3 << 0 << QByteArray("x");
    QTest::newRow("delete between CR and LF joins a break")
        << QByteArray("ab\rx\ncd") << 3 << 1 << QByteArray();
    QTest::newRow("delete CR of a break") << QByteArray("ab\r\ncd") << 2 << 1 << QByteArray();
    QTest::newRow("delete LF of a break") << QByteArray("ab\r\ncd") << 3 << 1 << QByteArray();
    QTest::newRow("delete whole break") << QByteArray("ab\r\ncd\r\nef") << 2 << 2 << QByteArray();
    QTest::newRow("insert CR before LF") << QByteArray("ab\ncd") << 2 << 0 << QByteArray("\r");
    QTest::newRow("insert breaks in the middle")
        << QByteArray("abcdef") << 3 << 0 << QByteArray("\r\n\r\nx\r\n");
    QTest::newRow("replace across breaks")
        << QByteArray("a\r\nb\r\nc\r\nd") << 1 << 7 << QByteArray("Z");
    QTest::newRow("replace start") << QByteArray("\r\n\r\n") << 0 << 1 << QByteArray("\r\n");
    QTest::newRow("clear all") << QByteArray("a\r\nb") << 0 << 4 << QByteArray();
    QTest::newRow("shorten longest line") << QByteArray("abcdef\r\nxy") << 1 << 4 << QByteArray();
    QTest::newRow("lengthen a short line")
        << QByteArray("abc\r\nx") << 6 << 0 << QByteArray("12345");
}

void TestLogBuffer::editAtBreaks()
{
    QFETCH(QByteArray, initial);
    QFETCH(int, pos);
    QFETCH(int, count);
    QFETCH(QByteArray, insert);
    LogBuffer b;
    b.append(initial);
    QCOMPARE(mismatch(b), QByteArray());
    b.replace(pos, count, insert);
    QByteArray want = initial;
    want.replace(pos, count, insert);
    QCOMPARE(b.view().toByteArray(), want);
    QCOMPARE(mismatch(b), QByteArray());
}

void TestLogBuffer::randomEditsKeepIndex()
{
    // Small alphabet, so CR LF pairs are made and broken at every kind of edge.
    QRandomGenerator rng(1251);
    const char alphabet[] = {'a', 'b', '\r', '\n'};
    LogBuffer b;
    QByteArray model;
    for (int step = 0; step < 4000; ++step) {
        const qsizetype pos = rng.bounded(int(model.size()) + 1);
        const qsizetype count =
            rng.bounded(4) == 0 ? 0
                                : rng.bounded(int(std::min<qsizetype>(5, model.size() - pos)) + 1);
        QByteArray ins;
        for (int i = rng.bounded(6); i > 0; --i)
            ins += alphabet[rng.bounded(4)];
        if (rng.bounded(10) == 0) { // append, the fast path
            b.append(ins);
            model += ins;
        } else {
            b.replace(pos, count, ins);
            model.replace(pos, count, ins);
        }
        QCOMPARE(b.view().toByteArray(), model);
        const QByteArray m = mismatch(b);
        if (!m.isEmpty())
            QFAIL(qPrintable("step " + QByteArray::number(step) + ": " + m));
    }
}

void TestLogBuffer::lineOfPosition()
{
    LogBuffer b;
    b.append("ab\r\n\r\ncd");
    // Line 0 holds 0..2 and the break (3 lies between its CR and LF); line 1 is empty.
    const int want[] = {0, 0, 0, 0, 1, 1, 2, 2, 2};
    for (int pos = 0; pos <= 8; ++pos)
        QCOMPARE(b.lineOf(pos), want[pos]);
    QVERIFY(b.insideBreak(3));
    QVERIFY(!b.insideBreak(2));
    QVERIFY(!b.insideBreak(4));
}

void TestLogBuffer::memoryNearOneBytePerChar()
{
    LogBuffer b;
    const QByteArray chunk(12000, 'x');
    for (int i = 0; i < 1000; ++i)
        b.append(chunk);
    QCOMPARE(b.size(), qsizetype(12000000));
    QVERIFY2(b.memoryUsage() <= b.size() * 12 / 10, QByteArray::number(b.memoryUsage()));
    b.clear();
    QVERIFY(b.memoryUsage() < 4096);
    QCOMPARE(b.lineCount(), 1);
}

void TestLogBuffer::textFromItsOwnBuffer()
{
    // Appending a view of the log itself must survive the block moving as it grows.
    LogBuffer b;
    b.append("0123456789");
    for (int i = 0; i < 12; ++i)
        b.append(b.view());
    QCOMPARE(b.size(), qsizetype(10) << 12);
    QCOMPARE(b.view().sliced(b.size() - 10).toByteArray(), QByteArray("0123456789"));
    b.assign(b.view().sliced(5, 10));
    QCOMPARE(b.view().toByteArray(), QByteArray("5678901234"));
}

QTEST_GUILESS_MAIN(TestLogBuffer)
#include "tst_logbuffer.moc"
