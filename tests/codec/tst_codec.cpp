// SPDX-License-Identifier: GPL-3.0-or-later
// The codec: the Windows-1251 table and its inverse, the two byte views with their
// duplicates and the echo framing, and the parsing of an outgoing line into TxBuf.
#include "codec/cp1251.h"
#include "codec/render.h"
#include "codec/txparse.h"

#include <QTest>

#include <iconv.h>
#include <string>

using codec::appendRenderedChar;
using codec::appendRenderedHex;
using codec::echoLine;

namespace {

// The view does not own its bytes, so the array must outlive it; a temporary passed straight into
// a call lives long enough. The explicit size keeps NUL bytes inside the data.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QByteArray fromStd(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// What the last parse placed in TxBuf.
QByteArray txBytes()
{
    // TxCount sets the length, not TxBuf.size(), because the buffer can be longer than the last
    // parse and hold older bytes behind it.
    return QByteArray(reinterpret_cast<const char *>(TxBuf.data()), qsizetype(TxCount));
}

QByteArray allBytes()
{
    // The contents start uninitialized, which is fine only because the loop writes all 256
    // positions.
    QByteArray bytes(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        bytes[b] = char(b);
    return bytes;
}

} // namespace

// Qt Test calls the private slots in declaration order and runs a test once for each row of its
// _data partner. The parse tests share the global TxBuf and TxCount, which nothing here resets
// between rows. So they look only at what the current parse stored, or run the earlier parse
// themselves when they need known leftovers.
class TestCodec : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: TxBuf as the program starts, before any parse.
    void txBufStartsAsZeroes();

    void codePageTable_data();
    void codePageTable();
    void codePageAgreesWithIconv();
    void codePageRoundTripsAllBytes();
    void fromUnicodeIsTheExactInverse();
    void encodeAccepts_data();
    void encodeAccepts();
    void encodeRefuses_data();
    void encodeRefuses();

    void renderByte_data();
    void renderByte();
    void renderRun_data();
    void renderRun();
    void appendMatchesPerByteRendering();
    void characterViewShowsNoControlByte();
    void echoLine_data();
    void echoLine();

    void parseHexLine_data();
    void parseHexLine();
    void parseEscapedLine_data();
    void parseEscapedLine();
    void longLinesYieldAllBytes_data();
    void longLinesYieldAllBytes();
    void shorterParseLeavesStaleBytes_data();
    void shorterParseLeavesStaleBytes();
    void bufferNeverShrinks();
};

void TestCodec::txBufStartsAsZeroes()
{
    // The exact size of 256 holds only before a long parse, since the buffer grows and stays
    // grown; moving this test behind the parse tests would break it.
    QCOMPARE(TxBuf.size(), std::size_t(256));
    QCOMPARE(TxCount, std::size_t(0));
    for (unsigned char b : TxBuf)
        QCOMPARE(b, 0);
}

// ---- Windows-1251 -------------------------------------------------------------------------

void TestCodec::codePageTable_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");

    QTest::newRow("NUL") << 0x00 << 0x0000;
    QTest::newRow("space") << 0x20 << 0x0020;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    QTest::newRow("0x80 Ђ") << 0x80 << 0x0402;
    QTest::newRow("0x88 euro") << 0x88 << 0x20AC;
    // The unassigned byte maps to the code point of the same number instead of a replacement
    // character, so that it can be encoded back.
    QTest::newRow("0x98 unassigned") << 0x98 << 0x0098;
    QTest::newRow("0x99 trade mark") << 0x99 << 0x2122;
    QTest::newRow("0xA0 no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("0xA5 Ґ") << 0xA5 << 0x0490;
    QTest::newRow("0xA8 Ё") << 0xA8 << 0x0401;
    QTest::newRow("0xB9 numero") << 0xB9 << 0x2116;
    QTest::newRow("0xB8 ё") << 0xB8 << 0x0451;
    QTest::newRow("0xC0 А") << 0xC0 << 0x0410;
    QTest::newRow("0xDF Я") << 0xDF << 0x042F;
    QTest::newRow("0xE0 а") << 0xE0 << 0x0430;
    QTest::newRow("0xFF я") << 0xFF << 0x044F;
}

void TestCodec::codePageTable()
{
    QFETCH(int, byte);
    QFETCH(int, unicode);
    QCOMPARE(int(codec::toUnicode(static_cast<unsigned char>(byte))), unicode);
}

void TestCodec::codePageAgreesWithIconv()
{
    // glibc's table is an independent source for every byte but 0x98, which it leaves
    // unassigned.
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    // A C library without this converter says nothing about the codec, so the comparison is
    // skipped, not failed.
    if (cd == iconv_t(-1))
        QSKIP("glibc has no CP1251 converter here");
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        char in = char(b);
        char out[4] = {};
        char *inp = &in;
        char *outp = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        // A call with null buffers puts the converter back in its initial state, so each byte is
        // converted independently of the one before.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        QVERIFY2(rc != std::size_t(-1), qPrintable(QString::number(b, 16)));
        // Two of the four output bytes left means exactly one UTF-16 unit was written.
        QCOMPARE(outLeft, std::size_t(2));
        // UTF-16LE puts the low byte first: 0xC0 comes out as 10 04, giving 0x10 | 0x04 << 8 =
        // 0x0410. The unsigned casts matter for low bytes such as the AC of U+20AC, which a signed
        // char would extend to a negative number.
        const int expected = (unsigned char)out[0] | ((unsigned char)out[1] << 8);
        QCOMPARE(int(codec::toUnicode(static_cast<unsigned char>(b))), expected);
    }
    iconv_close(cd);
}

void TestCodec::codePageRoundTripsAllBytes()
{
    const QByteArray bytes = allBytes();
    const QString text = codec::decode(bytes);
    // One code unit for each byte, so text[b] below is the decoding of byte b.
    QCOMPARE(text.size(), 256);
    for (int b = 0; b < 256; ++b) {
        QCOMPARE(text[b].unicode(), codec::toUnicode(static_cast<unsigned char>(b)));
        const auto back = codec::fromUnicode(codec::toUnicode(static_cast<unsigned char>(b)));
        // QVERIFY leaves the function on failure, so the optional is not dereferenced when it is
        // empty.
        QVERIFY(back.has_value());
        QCOMPARE(int(*back), b);
    }
    QVERIFY(codec::encodable(text));
    const auto encoded = codec::encode(text);
    QVERIFY(encoded.has_value());
    QCOMPARE(*encoded, bytes);
    // QString treats null and empty as equal, so this accepts either from decode().
    QCOMPARE(codec::decode(QByteArray()), QString());
}

void TestCodec::fromUnicodeIsTheExactInverse()
{
    // Exactly 256 code units are in the page, and each maps back to the byte it came from.
    int inPage = 0;
    // The counter is an int because a char16_t would wrap from 0xFFFF to 0 and the loop would
    // never end.
    for (int c = 0; c <= 0xFFFF; ++c) {
        const auto b = codec::fromUnicode(char16_t(c));
        if (!b)
            continue;
        ++inPage;
        // Two code units cannot share a byte here, since toUnicode() returns one value and both
        // would have to equal it. With 256 hits in total, each byte is therefore reached exactly
        // once.
        QCOMPARE(int(codec::toUnicode(*b)), c);
    }
    QCOMPARE(inPage, 256);
}

void TestCodec::encodeAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << QByteArray();
    // The codec does not interpret escapes: the backslash, 0 and D are three ordinary characters
    // and stay three bytes. Turning them into 0x0D is the work of ParseEscapedLine().
    QTest::newRow("ASCII") << QStringLiteral("AT\\0D") << QByteArray("AT\\0D");
    QTest::newRow("Cyrillic А") << QStringLiteral("\u0410") << QByteArray("\xC0");
    // The basic Cyrillic letters run in order from 0xC0: П is U+041F, 0x0F past U+0410, hence
    // 0xCF.
    QTest::newRow("Привет") << QStringLiteral("Привет") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2");
    QTest::newRow("Ёё№€") << QStringLiteral("Ёё№€") << QByteArray("\xA8\xB8\xB9\x88");
    QTest::newRow("U+0098") << QString(QChar(0x98)) << QByteArray("\x98");
    // Built from a count and a character, because a QByteArray made from the literal "\0" would
    // stop at the NUL and be empty.
    QTest::newRow("NUL") << QString(QChar(0)) << QByteArray(1, '\0');
}

void TestCodec::encodeAccepts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QVERIFY(codec::encodable(text));
    const auto encoded = codec::encode(text);
    QVERIFY(encoded.has_value());
    QCOMPARE(*encoded, bytes);
    // Decoding the expected bytes gives the text back, so each row checks both directions.
    QCOMPARE(codec::decode(bytes), text);
}

void TestCodec::encodeRefuses_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("é U+00E9") << QStringLiteral("\u00E9");
    QTest::newRow("中 U+4E2D") << QStringLiteral("\u4E2D");
    QTest::newRow("U+FFFD") << QStringLiteral("\uFFFD");
    // This string is two code units, and neither half has a byte of its own; the next two rows try
    // each kind of half alone.
    QTest::newRow("surrogate pair U+1F600") << QString::fromUcs4(U"\U0001F600");
    QTest::newRow("lone high surrogate") << QString(QChar(0xD83D));
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00));
    // Among the C1 controls only U+0098 has a byte.
    QTest::newRow("U+0080") << QString(QChar(0x80));
    QTest::newRow("U+0081") << QString(QChar(0x81));
    QTest::newRow("U+0097") << QString(QChar(0x97));
    // Byte 0xFF exists but means я, U+044F, so a code unit that fits in eight bits is not enough
    // to be encodable.
    QTest::newRow("U+00FF") << QStringLiteral("\u00FF");
    // U+0450 lies between я (U+044F, byte 0xFF) and ё (U+0451, byte 0xB8), so it catches a letter
    // range that runs one too far.
    QTest::newRow("U+0450 (no byte)") << QStringLiteral("\u0450");
    QTest::newRow("U+FFFF") << QString(QChar(0xFFFF));
    // One bad character, at the end here and at the start in the next row, refuses the whole text;
    // encode() returns no partial result.
    QTest::newRow("after valid text") << QStringLiteral("AT Привет \u00E9");
    QTest::newRow("before valid text") << QStringLiteral("\u4E2DAB");
}

void TestCodec::encodeRefuses()
{
    QFETCH(QString, text);
    QVERIFY(!codec::encodable(text));
    QVERIFY(!codec::encode(text).has_value());
}

// ---- Rendering ----------------------------------------------------------------------------

void TestCodec::renderByte_data()
{
    // The four expected columns are the two views, each without and with the other view's form of
    // the byte attached.
    QTest::addColumn<int>("byte");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("hexWithChar");
    QTest::addColumn<QByteArray>("chr");
    QTest::addColumn<QByteArray>("chrWithHex");

    QTest::newRow("0x00") << 0x00 << QByteArray("00 ") << QByteArray("00(.) ") << QByteArray("[.]")
                          << QByteArray("[.](00)");
    QTest::newRow("0x0D") << 0x0D << QByteArray("0D ") << QByteArray("0D(.) ") << QByteArray("[.]")
                          << QByteArray("[.](0D)");
    QTest::newRow("0x1F") << 0x1F << QByteArray("1F ") << QByteArray("1F(.) ") << QByteArray("[.]")
                          << QByteArray("[.](1F)");
    // The space counts as not shown and gets the same dot as the control bytes; 0x21 in the next
    // row is the first byte that appears as itself.
    QTest::newRow("0x20 space") << 0x20 << QByteArray("20 ") << QByteArray("20(.) ")
                                << QByteArray("[.]") << QByteArray("[.](20)");
    QTest::newRow("0x21 first shown") << 0x21 << QByteArray("21 ") << QByteArray("21(!) ")
                                      << QByteArray("!") << QByteArray("!(21)");
    QTest::newRow("0x41") << 0x41 << QByteArray("41 ") << QByteArray("41(A) ") << QByteArray("A")
                          << QByteArray("A(41)");
    // High bytes appear raw in the output, still as Windows-1251. In these literals the bracket
    // after \xAB also ends the escape, which would otherwise swallow any hex digits that follow.
    QTest::newRow("0xAB upper case") << 0xAB << QByteArray("AB ") << QByteArray("AB(\xAB) ")
                                     << QByteArray("\xAB") << QByteArray("\xAB(AB)");
    QTest::newRow("0xC0 Cyrillic A") << 0xC0 << QByteArray("C0 ") << QByteArray("C0(\xC0) ")
                                     << QByteArray("\xC0") << QByteArray("\xC0(C0)");
    QTest::newRow("0xFF") << 0xFF << QByteArray("FF ") << QByteArray("FF(\xFF) ")
                          << QByteArray("\xFF") << QByteArray("\xFF(FF)");
}

void TestCodec::renderByte()
{
    QFETCH(int, byte);
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, hexWithChar);
    QFETCH(QByteArray, chr);
    QFETCH(QByteArray, chrWithHex);
    const auto b = static_cast<unsigned char>(byte);
    // The hex forms carry their own trailing space and the character forms have none, so a run is
    // plain concatenation in both views.
    QCOMPARE(fromStd(RenderByteHex(b, false)), hex);
    QCOMPARE(fromStd(RenderByteHex(b, true)), hexWithChar);
    QCOMPARE(fromStd(RenderByteChar(b, false)), chr);
    QCOMPARE(fromStd(RenderByteChar(b, true)), chrWithHex);
}

void TestCodec::renderRun_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("hexWithChar");
    QTest::addColumn<QByteArray>("chr");
    QTest::addColumn<QByteArray>("chrWithHex");

    QTest::newRow("41 54 0D") << QByteArray("AT\r") << QByteArray("41 54 0D ")
                              << QByteArray("41(A) 54(T) 0D(.) ") << QByteArray("AT[.]")
                              << QByteArray("A(41)T(54)[.](0D)");
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                           << QByteArray();
    // The length is given because the literal starts with a NUL and would otherwise be taken as
    // empty.
    QTest::newRow("NUL space !") << QByteArray("\0 !", 3) << QByteArray("00 20 21 ")
                                 << QByteArray("00(.) 20(.) 21(!) ") << QByteArray("[.][.]!")
                                 << QByteArray("[.](00)[.](20)!(21)");
}

void TestCodec::renderRun()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, hexWithChar);
    QFETCH(QByteArray, chr);
    QFETCH(QByteArray, chrWithHex);

    // Appending keeps what the output already held.
    const std::string prefix = "log:";
    // Both append functions have the same signature, so one helper runs all four cases. It starts
    // each from a fresh copy of the prefix, so a function that overwrote its output would fail
    // here.
    auto run = [&](void (*append)(std::string &, std::string_view, bool), bool duplicate) {
        std::string out = prefix;
        append(out, view(bytes), duplicate);
        return fromStd(out);
    };
    QCOMPARE(run(appendRenderedHex, false), "log:" + hex);
    QCOMPARE(run(appendRenderedHex, true), "log:" + hexWithChar);
    QCOMPARE(run(appendRenderedChar, false), "log:" + chr);
    QCOMPARE(run(appendRenderedChar, true), "log:" + chrWithHex);
}

void TestCodec::appendMatchesPerByteRendering()
{
    // The fast path over every byte, twice in a row, against the renderings one by one.
    const QByteArray bytes = allBytes() + allBytes();
    for (bool duplicate : {false, true}) {
        std::string hexExpected, chrExpected;
        for (char c : bytes) {
            // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
            hexExpected += RenderByteHex(static_cast<unsigned char>(c), duplicate);
            chrExpected += RenderByteChar(static_cast<unsigned char>(c), duplicate);
        }
        std::string hex, chr;
        appendRenderedHex(hex, view(bytes), duplicate);
        appendRenderedChar(chr, view(bytes), duplicate);
        QCOMPARE(fromStd(hex), fromStd(hexExpected));
        QCOMPARE(fromStd(chr), fromStd(chrExpected));
    }
}

void TestCodec::characterViewShowsNoControlByte()
{
    // With or without the hex duplicate, this view adds no spaces of its own, and a space in the
    // data becomes "[.]". That is why the check below can demand more than 0x20; the hex view,
    // which separates bytes with spaces, could not pass it.
    for (bool withHex : {false, true}) {
        std::string out;
        appendRenderedChar(out, view(allBytes()), withHex);
        for (char c : out)
            QVERIFY2(static_cast<unsigned char>(c) > 0x20, qPrintable(QString::number(c)));
    }
}

void TestCodec::echoLine_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("line");

    // The frame is "> " before the body and " < " after it, so an empty body leaves two spaces in
    // the middle. In the next row the second space comes from the hex body's own trailing one.
    QTest::newRow("no bytes") << QByteArray() << QByteArray(">  < ");
    QTest::newRow("hex 41 42") << QByteArray("41 42 ") << QByteArray("> 41 42  < ");
    QTest::newRow("character AB") << QByteArray("AB") << QByteArray("> AB < ");
    QTest::newRow("AT CR") << QByteArray("AT[.]") << QByteArray("> AT[.] < ");
}

void TestCodec::echoLine()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, line);
    // The qualifier is needed: inside this class the plain name finds the test slot, which hides
    // the function brought in by the using declaration.
    QCOMPARE(fromStd(codec::echoLine(view(body))), line);
}

// ---- Outgoing line parsing ----------------------------------------------------------------

void TestCodec::parseHexLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("41 54 0D") << QByteArray("41 54 0D") << QByteArray::fromHex("41540D");
    QTest::newRow("extra spaces") << QByteArray("  5   a") << QByteArray::fromHex("050A");
    // A token may have any length, but only its last two characters make the byte: 123 gives 0x23,
    // and a single digit gives its own value.
    QTest::newRow("123 keeps 23") << QByteArray("123") << QByteArray::fromHex("23");
    QTest::newRow("41 ABCD keeps CD") << QByteArray("41 ABCD") << QByteArray::fromHex("41CD");
    // Eighteen digits are more than a 64-bit number holds; the result must still be the last pair,
    // 7E.
    QTest::newRow("long token") << QByteArray("0123456789ABCDEF7e") << QByteArray::fromHex("7E");
    // Runs of spaces make no empty tokens, so a line of spaces stores nothing instead of zero
    // bytes.
    QTest::newRow("spaces only") << QByteArray("     ") << QByteArray();
    QTest::newRow("one space") << QByteArray(" ") << QByteArray();
    QTest::newRow("0") << QByteArray("0") << QByteArray::fromHex("00");
    QTest::newRow("FFF") << QByteArray("FFF") << QByteArray::fromHex("FF");
    QTest::newRow("1 2 3") << QByteArray("1 2 3") << QByteArray::fromHex("010203");
    QTest::newRow("trailing space") << QByteArray("41 54 ") << QByteArray::fromHex("4154");
    QTest::newRow("ff lower case") << QByteArray("ff") << QByteArray::fromHex("FF");
    QTest::newRow("mixed case") << QByteArray("aB Cd") << QByteArray::fromHex("ABCD");
    // Only the space separates; anything else belongs to the token and counts as 0.
    QTest::newRow("tab inside token") << QByteArray("4\t1") << QByteArray::fromHex("01");
    // The token has three characters and the tab is the one pushed out, leaving 41. In the row
    // above, the tab is within the last two and counts as the high digit 0, giving 01.
    QTest::newRow("tab dropped from front") << QByteArray("\t41") << QByteArray::fromHex("41");
    // Each non-hex character counts as 0 in its own place: GG is 00, and 4G keeps the 4 as its
    // high digit, 40.
    QTest::newRow("non-hex pair") << QByteArray("GG 4G") << QByteArray::fromHex("0040");
    QTest::newRow("backslash from insert") << QByteArray("\\1B") << QByteArray::fromHex("1B");
}

void TestCodec::parseHexLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, bytes);
    // The parser's result is read through the globals; txBytes() copies the first TxCount bytes of
    // TxBuf.
    ParseHexLine(view(line));
    QCOMPARE(txBytes(), bytes);
}

void TestCodec::parseEscapedLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("AT\\0D") << QByteArray("AT\\0D") << QByteArray::fromHex("41540D");
    // A doubled backslash is one literal 5C and is recognised before any hex pair, so the b after
    // it stays a plain character.
    QTest::newRow("a\\\\b") << QByteArray("a\\\\b") << QByteArray::fromHex("615C62");
    QTest::newRow("\\1B[2J") << QByteArray("\\1B[2J") << QByteArray::fromHex("1B5B324A");
    // An escape needs two characters after the backslash. When the line ends sooner, the
    // unfinished escape stores nothing, while the bytes before it are kept.
    QTest::newRow("\\41\\4 cut off") << QByteArray("\\41\\4") << QByteArray::fromHex("41");
    QTest::newRow("\\ alone") << QByteArray("\\") << QByteArray();
    QTest::newRow("\\4 alone") << QByteArray("\\4") << QByteArray();
    QTest::newRow("\\0d lower case") << QByteArray("\\0d") << QByteArray::fromHex("0D");
    QTest::newRow("four backslashes") << QByteArray("\\\\\\\\") << QByteArray::fromHex("5C5C");
    // Backslashes pair up from the left: the first two give 5C and the third is an unfinished
    // escape.
    QTest::newRow("three backslashes") << QByteArray("\\\\\\") << QByteArray::fromHex("5C");
    QTest::newRow("escaped NUL") << QByteArray("\\00") << QByteArray(1, '\0');
    QTest::newRow("\\FF") << QByteArray("\\FF") << QByteArray::fromHex("FF");
    QTest::newRow("Cyrillic А") << QByteArray("\xC0") << QByteArray::fromHex("C0");
    QTest::newRow("Cyrillic text") << QByteArray("\xCF\xF0\xE8") << QByteArray::fromHex("CFF0E8");
    QTest::newRow("space kept") << QByteArray("a b") << QByteArray::fromHex("612062");
    // After a backslash, the next two characters are the pair whatever they are.
    QTest::newRow("pair with backslash second") << QByteArray("\\4\\") << QByteArray::fromHex("40");
    // The space takes the high digit's place and counts as 0, so the pair is 04; unlike in a hex
    // line, it separates nothing.
    QTest::newRow("pair with space") << QByteArray("\\ 4") << QByteArray::fromHex("04");
    // G counts as 0, making the pair 01, and the x after it is the plain byte 78.
    QTest::newRow("non-hex pair") << QByteArray("\\G1x") << QByteArray::fromHex("0178");
    // An escape takes exactly two characters: \41 gives 41 and the remaining 4 is the character
    // 0x34.
    QTest::newRow("pair then digits") << QByteArray("\\414") << QByteArray::fromHex("4134");
}

void TestCodec::parseEscapedLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, bytes);
    ParseEscapedLine(view(line));
    QCOMPARE(txBytes(), bytes);
}

void TestCodec::longLinesYieldAllBytes_data()
{
    QTest::addColumn<bool>("hexMode");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("bytes");

    // 1,000 characters, each a byte; the backslash is written as its escape.
    QByteArray chars, charBytes;
    // The step 7 is odd, so k * 7 + 1 runs through all 256 byte values before repeating, NUL and
    // the backslash included. The backslash, 0x5C, first comes at k = 13 and then every 256 steps,
    // four times in all, so the line has 1004 characters for 1000 bytes.
    for (int k = 0; charBytes.size() < 1000; ++k) {
        const char c = char((k * 7 + 1) & 0xFF);
        charBytes += c;
        chars += c == '\\' ? QByteArray("\\\\") : QByteArray(1, c);
    }
    QTest::newRow("character mode, 1000 bytes") << false << chars << charBytes;

    QByteArray hex, hexBytes;
    // Each token takes three characters with its space, so the loop stops at 333 tokens and 999
    // characters. The values wrap to 00 after FF, and the line ends in a space that must add no
    // byte.
    for (int k = 0; hex.size() + 3 <= 1000; ++k) {
        hex += QByteArray::number(k & 0xFF, 16).rightJustified(2, '0') + ' ';
        hexBytes += char(k & 0xFF);
    }
    QTest::newRow("hex mode, pairs") << true << hex << hexBytes;

    // The densest hex line: one-digit tokens, (n + 1) / 2 of them.
    QByteArray dense = QByteArray("7 ").repeated(499) + '7';
    // The line is 499 * 2 + 1 = 999 characters, so (999 + 1) / 2 = 500 bytes; a buffer sized for
    // one byte per three characters would be too small.
    QTest::newRow("hex mode, 500 single digits") << true << dense << QByteArray(500, '\x07');

    // The opposite case: 1200 characters shrink to 400 bytes, so the count must follow the bytes
    // stored, not the line's length.
    QByteArray escapes = QByteArray("\\7F").repeated(400);
    QTest::newRow("character mode, 400 escapes") << false << escapes << QByteArray(400, '\x7F');
}

void TestCodec::longLinesYieldAllBytes()
{
    QFETCH(bool, hexMode);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, bytes);
    if (hexMode)
        ParseHexLine(view(line));
    else
        ParseEscapedLine(view(line));
    QCOMPARE(TxCount, std::size_t(bytes.size()));
    // Checked before txBytes(), which reads TxCount bytes from TxBuf and would run past its end if
    // the buffer were smaller.
    QVERIFY(TxBuf.size() >= TxCount);
    QCOMPARE(txBytes(), bytes);
}

void TestCodec::shorterParseLeavesStaleBytes_data()
{
    // The bytes column is what counts as parsed; the buffer column is the front of TxBuf,
    // including what the first parse left there.
    QTest::addColumn<bool>("hexMode");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("buffer");

    // The second parse writes 55 over the 41 and sets the count to 1; 42 43 44 stay behind it
    // untouched.
    QTest::newRow("hex") << true << QByteArray("41 42 43 44") << QByteArray("55")
                         << QByteArray::fromHex("55") << QByteArray::fromHex("55424344");
    QTest::newRow("character") << false << QByteArray("ABCD") << QByteArray("\\55")
                               << QByteArray::fromHex("55") << QByteArray::fromHex("55424344");
    // The unfinished escape sets the count to 0 without writing, so all four earlier bytes remain.
    QTest::newRow("character, nothing stored")
        << false << QByteArray("ABCD") << QByteArray("\\4") << QByteArray() << QByteArray("ABCD");
}

void TestCodec::shorterParseLeavesStaleBytes()
{
    QFETCH(bool, hexMode);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, buffer);
    auto parse = hexMode ? ParseHexLine : ParseEscapedLine;
    parse(view(first));
    parse(view(second));
    QCOMPARE(txBytes(), bytes);
    // Reads past TxCount on purpose, but stays inside TxBuf, which starts at 256 bytes and does
    // not shrink.
    const QByteArray head(reinterpret_cast<const char *>(TxBuf.data()), buffer.size());
    QCOMPARE(head, buffer);
}

void TestCodec::bufferNeverShrinks()
{
    // A long line grows the buffer past 256; a short parse after it keeps the long one's tail.
    const QByteArray longLine = QByteArray("x").repeated(600);
    ParseEscapedLine(view(longLine));
    QCOMPARE(TxCount, std::size_t(600));
    // The size is recorded, not compared with a fixed number, because the test requires only room
    // for 600 bytes and leaves any surplus open.
    const std::size_t grown = TxBuf.size();
    QVERIFY(grown >= 600);

    ParseHexLine("1 2");
    QCOMPARE(txBytes(), QByteArray::fromHex("0102"));
    QCOMPARE(TxBuf.size(), grown);
    // The short parse wrote positions 0 and 1, so 2 is the first leftover and 599 the last byte of
    // the long line.
    QCOMPARE(int(TxBuf[2]), int('x'));
    QCOMPARE(int(TxBuf[599]), int('x'));
}

// Runs the tests without creating an application object, so they cannot rely on an event loop. The
// moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestCodec)
#include "tst_codec.moc"
