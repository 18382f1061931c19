// SPDX-License-Identifier: GPL-3.0-or-later
// Hex text <-> integer conversions: the digit tables, the wrapped 32-bit sum of a hex string
// of any length and the padded upper-case output.
#include "hexconv/hexconv.h"

#include <QTest>

#include <climits>
#include <cstdint>
#include <string>

namespace {
// The result borrows the bytes, so the QByteArray has to outlive it; the tests pass it straight
// into a call while the fetched array is still in scope. The length comes from size(), so a NUL
// inside the text counts as a character instead of ending it.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}
} // namespace

// Each slot with a _data partner runs once per row of that table, so a new case is normally one
// more newRow line. The two round-trip slots have no table: they loop over the whole range and
// check two functions against each other.
class TestHexConv : public QObject
{
    Q_OBJECT

private slots:
    void digitValue_data();
    void digitValue();
    void digitValueOfEveryHexDigitRoundTrips();
    void digitChar_data();
    void digitChar();
    void pow16_data();
    void pow16();
    void strToInt_data();
    void strToInt();
    void strToIntOfLongStrings_data();
    void strToIntOfLongStrings();
    void intToHexStr_data();
    void intToHexStr();
    void everyByteRoundTrips();
};

void TestHexConv::digitValue_data()
{
    // QFETCH looks columns up by name and type, so both must match the fetches in digitValue().
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("9") << QByteArray("9") << 9;
    QTest::newRow("A") << QByteArray("A") << 10;
    QTest::newRow("a") << QByteArray("a") << 10;
    QTest::newRow("C") << QByteArray("C") << 12;
    QTest::newRow("d") << QByteArray("d") << 13;
    QTest::newRow("F") << QByteArray("F") << 15;
    QTest::newRow("f") << QByteArray("f") << 15;
    // Not hex digits: each contributes nothing.
    QTest::newRow("G") << QByteArray("G") << 0;
    QTest::newRow("g") << QByteArray("g") << 0;
    // The next four rows sit just outside the digit ranges in ASCII. A range check one too wide
    // would show here: '@' is 0x40, and counted from 'A' it would give 10 - 1 = 9 instead of 0.
    QTest::newRow("@ before A") << QByteArray("@") << 0;
    QTest::newRow("` before a") << QByteArray("`") << 0;
    QTest::newRow(": after 9") << QByteArray(":") << 0;
    QTest::newRow("/ before 0") << QByteArray("/") << 0;
    QTest::newRow("space") << QByteArray(" ") << 0;
    QTest::newRow("backslash") << QByteArray("\\") << 0;
    // Built with an explicit length, since QByteArray("\0") would stop at the NUL and merely
    // repeat the empty row.
    QTest::newRow("NUL") << QByteArray(1, '\0') << 0;
    // Where char is signed this byte is -64, so a table indexed by the plain char would be read
    // before its start.
    QTest::newRow("Cyrillic A (0xC0)") << QByteArray("\xC0") << 0;
    QTest::newRow("0xFF") << QByteArray("\xFF") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    // Only a text of exactly one character has a value: the result is neither 1, 2 nor 18.
    QTest::newRow("two digits") << QByteArray("12") << 0;
}

void TestHexConv::digitValue()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(HexDigitValue(view(text)), value);
}

void TestHexConv::digitValueOfEveryHexDigitRoundTrips()
{
    for (int v = 0; v < 16; ++v) {
        std::string digit;
        HexDigitChar(v, digit);
        QCOMPARE(HexDigitValue(digit), v);
        // Lower-casing leaves 0 to 9 as they are, so the second comparison adds something only for
        // 10 to 15.
        const std::string lower(1, static_cast<char>(std::tolower(digit[0])));
        QCOMPARE(HexDigitValue(lower), v);
    }
}

void TestHexConv::digitChar_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected");

    // The output starts as "keep": out-of-range values must leave it alone.
    QTest::newRow("0") << 0 << QByteArray("0");
    QTest::newRow("9") << 9 << QByteArray("9");
    QTest::newRow("10") << 10 << QByteArray("A");
    QTest::newRow("11") << 11 << QByteArray("B");
    QTest::newRow("15 upper case") << 15 << QByteArray("F");
    QTest::newRow("16 untouched") << 16 << QByteArray("keep");
    QTest::newRow("-1 untouched") << -1 << QByteArray("keep");
    QTest::newRow("255 untouched") << 255 << QByteArray("keep");
    QTest::newRow("INT_MAX untouched") << INT_MAX << QByteArray("keep");
    QTest::newRow("INT_MIN untouched") << INT_MIN << QByteArray("keep");
}

void TestHexConv::digitChar()
{
    QFETCH(int, value);
    QFETCH(QByteArray, expected);
    // A valid value must replace the whole text, not append to it: 15 gives "F", not "keepF".
    std::string out = "keep";
    HexDigitChar(value, out);
    QCOMPARE(QByteArray::fromStdString(out), expected);
}

void TestHexConv::pow16_data()
{
    QTest::addColumn<int>("exponent");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("0") << 0 << qint64(1);
    QTest::newRow("1") << 1 << qint64(16);
    QTest::newRow("2") << 2 << qint64(256);
    QTest::newRow("7") << 7 << qint64(0x10000000);
    // 16^8 is 2^32, which needs the 64-bit result; cut to an int it would be 0.
    QTest::newRow("8: low 32 bits are 0") << 8 << qint64(0x100000000);
    // 16^15 is 2^60. One more factor of 16 reaches 2^64, which leaves nothing in 64 bits.
    QTest::newRow("15: largest in range") << 15 << qint64(0x1000000000000000);
    QTest::newRow("16 = 2^64 wraps to 0") << 16 << qint64(0);
    QTest::newRow("17") << 17 << qint64(0);
    QTest::newRow("1000") << 1000 << qint64(0);
    // Four bits per exponent step would overflow an int here, so the range has to be settled
    // before any such product is used as a shift.
    QTest::newRow("INT_MAX") << INT_MAX << qint64(0);
    QTest::newRow("-1") << -1 << qint64(0);
    QTest::newRow("INT_MIN") << INT_MIN << qint64(0);
}

void TestHexConv::pow16()
{
    QFETCH(int, exponent);
    QFETCH(qint64, expected);
    QCOMPARE(Pow16(exponent), expected);
}

void TestHexConv::strToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("41") << QByteArray("41") << 65;
    QTest::newRow("0D") << QByteArray("0D") << 13;
    QTest::newRow("5") << QByteArray("5") << 5;
    QTest::newRow("FF") << QByteArray("FF") << 255;
    QTest::newRow("ff") << QByteArray("ff") << 255;
    QTest::newRow("mixed case aB") << QByteArray("aB") << 0xAB;
    QTest::newRow("00D") << QByteArray("00D") << 13;
    QTest::newRow("empty") << QByteArray() << 0;
    // 1 * 256 + 2 * 16 + 12 = 300.
    QTest::newRow("12C") << QByteArray("12C") << 300;
    QTest::newRow("7FFFFFFF") << QByteArray("7FFFFFFF") << INT_MAX;
    // The sum is 2^31, one more than INT_MAX, and its bit pattern read as a signed int is INT_MIN.
    QTest::newRow("80000000 wraps negative") << QByteArray("80000000") << INT_MIN;
    QTest::newRow("FFFFFFFF wraps to -1") << QByteArray("FFFFFFFF") << -1;
    // The ninth digit from the right weighs 16^8 = 2^32, a multiple of the 32-bit range, so it
    // vanishes. In the next row the leading 1 drops out the same way.
    QTest::newRow("ninth digit adds nothing") << QByteArray("100000000") << 0;
    QTest::newRow("123456789") << QByteArray("123456789") << 0x23456789;
    QTest::newRow("17 digits") << QByteArray("FFFFFFFFFFFFFFFFF") << -1;
    // A non-hex character counts as the digit 0 in its place.
    QTest::newRow("G1") << QByteArray("G1") << 1;
    // The G still takes up a place, so the 1 before it weighs 16; skipping the G would give 1.
    QTest::newRow("1G") << QByteArray("1G") << 16;
    QTest::newRow("backslash 4") << QByteArray("\\4") << 4;
    QTest::newRow("tab 1") << QByteArray("\t1") << 1;
    QTest::newRow("high bytes") << QByteArray("\xFF\xC0") << 0;
}

void TestHexConv::strToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(HexStrToInt(view(text)), value);
}

void TestHexConv::strToIntOfLongStrings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    // Far past 16 digits and past 255 characters: only the last eight digits weigh, and the
    // sanitizer build checks that no shift or sum overflows on the way.
    QTest::newRow("256 F") << QByteArray(256, 'F') << -1;
    QTest::newRow("100000 F") << QByteArray(100000, 'F') << -1;
    // The last eight characters are ffffff12, which is -238 as a signed int.
    QTest::newRow("1000000 f then 12") << QByteArray(1000000, 'f') + "12" << int(0xFFFFFF12);
    // 292 nines and 8 more digits make 300; the nines all lie above the low 32 bits, leaving 0x2A
    // = 42.
    QTest::newRow("300 digits ending 0000002A") << QByteArray(292, '9') + "0000002A" << 0x2A;
    QTest::newRow("100000 of 0xFF bytes") << QByteArray(100000, '\xFF') << 0;
}

void TestHexConv::strToIntOfLongStrings()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(HexStrToInt(view(text)), value);
}

void TestHexConv::intToHexStr_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("10,2") << qint64(10) << 2 << QByteArray("0A");
    QTest::newRow("255,2") << qint64(255) << 2 << QByteArray("FF");
    QTest::newRow("0,2") << qint64(0) << 2 << QByteArray("00");
    QTest::newRow("7,2") << qint64(7) << 2 << QByteArray("07");
    QTest::newRow("171,2 upper case") << qint64(171) << 2 << QByteArray("AB");
    QTest::newRow("31,2 (list index)") << qint64(31) << 2 << QByteArray("1F");
    // The width is a minimum: 300 needs three digits and keeps them all.
    QTest::newRow("300,2 not cut") << qint64(300) << 2 << QByteArray("12C");
    QTest::newRow("16,2") << qint64(16) << 2 << QByteArray("10");
    QTest::newRow("15,0") << qint64(15) << 0 << QByteArray("F");
    QTest::newRow("0,0 is one digit") << qint64(0) << 0 << QByteArray("0");
    QTest::newRow("0,1") << qint64(0) << 1 << QByteArray("0");
    QTest::newRow("negative width") << qint64(5) << -3 << QByteArray("5");
    QTest::newRow("65535,8") << qint64(65535) << 8 << QByteArray("0000FFFF");
    QTest::newRow("INT64_MAX") << qint64(INT64_MAX) << 2 << QByteArray("7FFFFFFFFFFFFFFF");
    // Negative values are written as their 64-bit pattern, hence sixteen digits despite a width of
    // 2.
    QTest::newRow("-1 two's complement") << qint64(-1) << 2 << QByteArray("FFFFFFFFFFFFFFFF");
    QTest::newRow("INT64_MIN") << qint64(INT64_MIN) << 2 << QByteArray("8000000000000000");
    // The sixteen digits FFFFFFFFFFFFFF00 are filled up to 20 with zeros, not with F, so the
    // padding does not extend the sign.
    QTest::newRow("-256") << qint64(-256) << 20 << QByteArray("0000FFFFFFFFFFFFFF00");
}

void TestHexConv::intToHexStr()
{
    QFETCH(qint64, value);
    QFETCH(int, width);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(IntToHexStr(value, width)), expected);
}

void TestHexConv::everyByteRoundTrips()
{
    for (int b = 0; b < 256; ++b) {
        const std::string hex = IntToHexStr(b, 2);
        // Values below 16 depend on the padding for their second digit, and 255 is the largest
        // that fits in two. The value check alone would miss lost padding, since "5" and "05" both
        // read as 5.
        QCOMPARE(hex.size(), std::size_t(2));
        QCOMPARE(HexStrToInt(hex), b);
    }
}

// No application object is created, which suffices for plain function calls; a test needing an
// event loop would need another main macro.
QTEST_APPLESS_MAIN(TestHexConv)
#include "tst_hexconv.moc"
