// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level tests of sending: the echo and the bytes on the line for each mode, the hex-mode
// key filter and the field's guard against characters it must not take, the special-character
// insert, the message boxes of an empty line, a closed port and a stalled line, and the
// transmit lamp. COM1 leads to a pseudo-terminal whose master plays the device.
#include "console/lamp.h"
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/paintcounter.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QColor lime(0, 255, 0);
const QColor grey(128, 128, 128);

const QString attention = QStringLiteral("Внимание");
const QString notConnected = QStringLiteral("Нет соединения с COM-портом.");
const QString sendFailure = QStringLiteral(
    "Could not send data.\r\n"
    "Please, check connections and try again.\r\n"
    "Turn serial device on or, try setting Device Check to On in the settings dialog box.\r\n"
    "Also, disable Hardware Flow Control if you are using a two wires cable.");

// A line of n letters (no backslash), as it goes out.
QByteArray letters(qsizetype n)
{
    QByteArray line(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        line[i] = char('A' + i % 26);
    return line;
}

// One key press as a keyboard would deliver it.
struct Stroke
{
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
};
using Strokes = QList<Stroke>;

// A typed character, with the key code a keyboard gives it.
Stroke ch(QChar c)
{
    int key = c.toUpper().unicode();
    if (c == u' ')
        key = Qt::Key_Space;
    return {key, {}, QString(c)};
}

Strokes chars(const QString &s)
{
    Strokes out;
    for (QChar c : s)
        out << ch(c);
    return out;
}

Stroke key(Qt::Key k, Qt::KeyboardModifiers m = {}, const QString &text = {})
{
    return {k, m, text};
}

void type(QWidget *w, const Strokes &strokes)
{
    for (const Stroke &s : strokes)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(s.key), s.text, s.modifiers);
}

} // namespace

Q_DECLARE_METATYPE(Strokes)

class TestSend : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    void setLine(const QString &line, bool hex, bool duplicate)
    {
        // Entered in character mode, as a hex line with lower case or an escape can be.
        ui().rbOutSym->setChecked(true);
        ui().edCOMout->setText(line);
        (hex ? ui().rbOutHex : ui().rbOutSym)->setChecked(true);
        (hex ? ui().cbOutHexSym : ui().cbOutSymHex)->setChecked(duplicate);
    }
    void send() { QTest::mouseClick(ui().btOutCOM, Qt::LeftButton); }

private slots:
    void init();
    void cleanup();

    void sendLine_data();
    void sendLine();
    void longLineIsSentWhole_data();
    void longLineIsSentWhole();
    void emptyLine();
    void disconnected();
    void stalledLine_data();
    void stalledLine();
    void boxCounts_data();
    void boxCounts();
    void longSendKeepsTheWindowAlive();
    void escStopsTheSend_data();
    void escStopsTheSend();

    void keyFilter_data();
    void keyFilter();
    void contextMenuPaste_data();
    void contextMenuPaste();
    void specialCharacter_data();
    void specialCharacter();
    void hexLineWithInsertedEscape();

    void txLampFlashesForAnAcceptedByte();
    void flashLeavesARunningTimerAlone_data();
    void flashLeavesARunningTimerAlone();
};

void TestSend::init()
{
    QVERIFY2(start(), qPrintable(startError()));
}

void TestSend::cleanup()
{
    stop();
}

void TestSend::sendLine_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("duplicate");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("characters") << false << false << "AT\\0D"
                                << "> AT[.] < " << QByteArray("AT\r");
    QTest::newRow("characters, hex duplicate") << false << true << "AT\\0D"
                                               << "> A(41)T(54)[.](0D) < " << QByteArray("AT\r");
    QTest::newRow("hex, character duplicate") << true << true << "41 54 0D"
                                              << "> 41(A) 54(T) 0D(.)  < " << QByteArray("AT\r");
    QTest::newRow("hex, lower case and short tokens")
        << true << false << "ff 1 0"
        << "> FF 01 00  < " << QByteArray("\xFF\x01\x00", 3);
    // Pasted text is not filtered in hex mode: a character that is no hex digit counts 0.
    QTest::newRow("hex, pasted non-hex characters")
        << true << false << "41 zz 4g"
        << "> 41 00 40  < " << QByteArray("\x41\x00\x40", 3);
    QTest::newRow("hex, one space") << true << false << " "
                                    << ">  < " << QByteArray();
    QTest::newRow("characters, cut-off escape") << false << false << "\\41\\4"
                                                << "> A < " << QByteArray("A");
    QTest::newRow("characters, Cyrillic")
        << false << false << "Привет\\0A"
        << "> Привет[.] < " << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2\x0A");
    QTest::newRow("characters, NUL and backslash")
        << false << true << "\\00\\\\"
        << "> [.](00)\\(5C) < " << QByteArray("\x00\\", 2);
}

void TestSend::sendLine()
{
    QFETCH(bool, hex);
    QFETCH(bool, duplicate);
    QFETCH(QString, line);
    QFETCH(QString, echo);
    QFETCH(QByteArray, bytes);

    QVERIFY(connectPort());
    setLine(line, hex, duplicate);
    BoxCatcher boxes;
    send();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(logText(), echo + QStringLiteral("\r\n"));
    // Before the event loop runs again, which could let the lamp's timer tick.
    QCOMPARE(ui().spCOMTxled->color(), bytes.isEmpty() ? grey : lime);
    QCOMPARE(com1().readMaster(bytes.size()), bytes);
    QCOMPARE(com1().readMasterUntilQuiet(100), QByteArray());
    QCOMPARE(ui().edCOMout->text(), line);
}

void TestSend::longLineIsSentWhole_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("body");

    // Far beyond the 255 characters a line was once limited to.
    QString chars, hexLine, hexBody;
    QByteArray charBytes, hexBytes;
    for (int i = 0; i < 1000; ++i) {
        const char c = char('!' + i % 59); // '!' .. '[', no backslash
        chars += QLatin1Char(c);
        charBytes += c;
        const QString token = QStringLiteral("%1").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
        hexLine += (i ? QStringLiteral(" ") : QString()) + token;
        hexBody += token + QStringLiteral(" ");
        hexBytes += char(i % 256);
    }
    QTest::newRow("1000 characters") << false << chars << charBytes << chars;
    QTest::newRow("1000 hex tokens") << true << hexLine << hexBytes << hexBody;
}

void TestSend::longLineIsSentWhole()
{
    QFETCH(bool, hex);
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, body);

    QVERIFY(connectPort());
    setLine(line, hex, false);
    QCOMPARE(ui().edCOMout->text(), line);
    BoxCatcher boxes;
    send();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(logText(), QStringLiteral("> ") + body + QStringLiteral(" < \r\n"));
    QCOMPARE(com1().readMaster(bytes.size(), 5000), bytes);
    QCOMPARE(com1().readMasterUntilQuiet(100), QByteArray());
}

void TestSend::emptyLine()
{
    QVERIFY(connectPort());
    BoxCatcher boxes;
    send();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, attention);
    QCOMPARE(boxes.at(0).text, QStringLiteral("Пустая строка на вывод."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
    QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(boxes.at(0).applicationModal);
    QVERIFY(ui().mmCOMin->isEmpty());
    QCOMPARE(com1().readMasterUntilQuiet(100), QByteArray());
}

void TestSend::disconnected()
{
    setLine(QStringLiteral("ABC"), false, false);
    BoxCatcher boxes;
    QStringList logAtEachBox;
    connect(&boxes, &BoxCatcher::caught, this, [&] { logAtEachBox << logText(); });
    send();

    const QString echo = QStringLiteral("> ABC < \r\n");
    QCOMPARE(boxes.count(), 3);
    for (const BoxCatcher::Box &box : boxes.boxes()) {
        QCOMPARE(box.caption, attention);
        QCOMPARE(box.text, notConnected);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.applicationModal);
    }
    // The echo is in the log before the first byte is tried.
    QCOMPARE(logAtEachBox, QStringList({echo, echo, echo}));
    QCOMPARE(logText(), echo);
    QCOMPARE(ui().spCOMTxled->color(), grey);
    QVERIFY(!form().trTx->isActive());
}

void TestSend::stalledLine_data()
{
    QTest::addColumn<bool>("xoff");
    QTest::addColumn<bool>("release");
    QTest::addColumn<int>("expectedBoxes");
    QTest::addColumn<QByteArray>("expectedOnLine");

    QTest::newRow("master stops reading, reads again during the first box")
        << false << true << 1 << QByteArray("BC");
    QTest::newRow("master stops reading for good") << false << false << 3 << QByteArray();
    QTest::newRow("XOFF, XON during the first box") << true << true << 1 << QByteArray("BC");
    QTest::newRow("XOFF for good") << true << false << 3 << QByteArray();
}

void TestSend::stalledLine()
{
    QFETCH(bool, xoff);
    QFETCH(bool, release);
    QFETCH(int, expectedBoxes);
    QFETCH(QByteArray, expectedOnLine);

    if (xoff)
        ui().cbCONTROL->setCurrentIndex(3); // Xon/Xoff
    QVERIFY(connectPort());
    qsizetype filled = 0;
    if (xoff) {
        QVERIFY(com1().writeMaster("\x13"));
        QTest::qWait(150); // the line discipline takes it; the poll runs
    } else {
        filled = com1().fillUntilFull();
        QVERIFY(filled > 0);
    }

    setLine(QStringLiteral("ABC"), false, false);
    BoxCatcher boxes;
    bool litDuringRefusal = true, replyShownDuringBox = false;
    connect(&boxes, &BoxCatcher::caught, this, [&] {
        if (boxes.count() != 1)
            return;
        litDuringRefusal = ui().spCOMTxled->color() != grey || form().trTx->isActive();
        // While the box is open the receive poll goes on.
        if (com1().writeMaster("OK"))
            replyShownDuringBox = QTest::qWaitFor([&] { return logText().endsWith("OK"); });
        if (release) {
            if (xoff)
                com1().writeMaster("\x11");
            else
                com1().drainMaster();
        }
    });
    send();

    QCOMPARE(boxes.count(), expectedBoxes);
    for (const BoxCatcher::Box &box : boxes.boxes()) {
        QCOMPARE(box.caption, QStringLiteral("Warning"));
        QCOMPARE(box.text, sendFailure);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.applicationModal);
    }
    QVERIFY2(!litDuringRefusal, "a refused byte lit the lamp");
    QVERIFY(replyShownDuringBox);
    QCOMPARE(logText(), QStringLiteral("> ABC < \r\nOK"));
    QCOMPARE(ui().spCOMTxled->color(), release ? lime : grey);

    if (!release) {
        // Nothing refused goes out later.
        if (xoff) {
            QVERIFY(com1().writeMaster("\x11"));
        } else {
            const QByteArray fill = com1().readMaster(filled, 5000);
            QCOMPARE(fill, QByteArray(filled, 'f'));
        }
    }
    QCOMPARE(com1().readMasterUntilQuiet(200), expectedOnLine);
}

void TestSend::boxCounts_data()
{
    QTest::addColumn<bool>("stalled"); // XOFF from the device, else not connected
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("outputTimeout");
    QTest::addColumn<int>("expectedBoxes");

    // Up to 255 bytes, as long as a line once could be, every byte gets its box; a longer line
    // ends at its first failure. 255 refused bytes at the real 500 ms each would take over two
    // minutes; the count is the same at a shorter wait.
    QTest::newRow("not connected, 255 bytes") << false << 255 << 500 << 255;
    QTest::newRow("not connected, 256 bytes") << false << 256 << 500 << 1;
    QTest::newRow("stalled, 255 bytes") << true << 255 << 20 << 255;
    QTest::newRow("stalled, 256 bytes") << true << 256 << 500 << 1;
}

void TestSend::boxCounts()
{
    QFETCH(bool, stalled);
    QFETCH(int, length);
    QFETCH(int, outputTimeout);
    QFETCH(int, expectedBoxes);

    if (stalled) {
        ui().cbCONTROL->setCurrentIndex(3); // Xon/Xoff
        QVERIFY(connectPort());
        form().CPDrv->setOutputTimeout(outputTimeout);
        QVERIFY(com1().writeMaster("\x13"));
        QTest::qWait(150);
    }
    const QByteArray line = letters(length);
    setLine(QString::fromLatin1(line), false, false);
    BoxCatcher boxes;
    send();

    QCOMPARE(boxes.count(), expectedBoxes);
    for (const BoxCatcher::Box &box : boxes.boxes()) {
        QCOMPARE(box.caption, stalled ? QStringLiteral("Warning") : attention);
        QCOMPARE(box.text, stalled ? sendFailure : notConnected);
    }
    QCOMPARE(logText(),
             QStringLiteral("> ") + QString::fromLatin1(line) + QStringLiteral(" < \r\n"));
    if (stalled) {
        // Nothing of the line went out, and nothing goes once the device reads again.
        QVERIFY(com1().writeMaster("\x11"));
        QCOMPARE(com1().readMasterUntilQuiet(200), QByteArray());
        QVERIFY(form().CPDrv->IsOpen());
    }
}

void TestSend::longSendKeepsTheWindowAlive()
{
    // The device drains slowly: the 20,000 bytes wait behind a full pty for about a second.
    QVERIFY(connectPort());
    const qsizetype filled = com1().fillUntilFull();
    const QByteArray line = letters(20000);
    setLine(QString::fromLatin1(line), false, false);

    bool sending = true;
    bool replyShownDuringSend = false, inputHeldDuringSend = true;
    int ticks = 0;
    QByteArray drained;
    QTimer device;
    connect(&device, &QTimer::timeout, this, [&] {
        if (!sending)
            return;
        ++ticks;
        char buf[400];
        const ssize_t n = ::read(com1().masterFd(), buf, sizeof buf);
        if (n > 0)
            drained.append(buf, n);
        if (ticks == 5) {
            com1().writeMaster("ping");
            // Typed, clicked and a close asked for while the send runs: all wait for its end.
            QTest::keyClicks(ui().edCOMout, QStringLiteral("xy"));
            QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
            QVERIFY(!form().close());
        }
        if (ticks > 5) {
            replyShownDuringSend =
                replyShownDuringSend || logText().endsWith(QStringLiteral("ping"));
            inputHeldDuringSend = inputHeldDuringSend && form().CPDrv->IsOpen() &&
                                  form().isVisible() &&
                                  ui().edCOMout->text() == QString::fromLatin1(line);
        }
    });
    device.start(10);
    PaintCounter paints(PaintCounter::Scope::Application);
    QSignalSpy lampTicks(form().trTx, &QTimer::timeout);
    BoxCatcher boxes;
    send();
    sending = false;
    const int paintsDuringSend = paints.inWindow(&form());
    const qsizetype lampTicksDuringSend = lampTicks.count();
    const int ticksDuringSend = ticks;

    QCOMPARE(boxes.count(), 0);
    QVERIFY2(ticksDuringSend > 20, qPrintable(QString::number(ticksDuringSend)));
    QVERIFY(replyShownDuringSend); // the receive poll delivered while the send waited
    QVERIFY(paintsDuringSend > 0);
    QVERIFY(lampTicksDuringSend > 0); // the lamp blinks, its timer is not starved
    QVERIFY(inputHeldDuringSend);
    // Every byte went, in order, behind what filled the pty.
    drained += com1().readMaster(filled + line.size() - drained.size(), 5000);
    QCOMPARE(drained.size(), filled + line.size());
    QCOMPARE(drained.left(filled), QByteArray(filled, 'f'));
    QVERIFY(drained.mid(filled) == line);

    // Then what was held happens, in its order: the keys, the click, the close.
    QTRY_VERIFY(!form().isVisible());
    QCOMPARE(ui().edCOMout->text(), QString::fromLatin1(line) + QStringLiteral("xy"));
    QVERIFY(!form().CPDrv->IsOpen());
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Нет соединения"));
}

void TestSend::escStopsTheSend_data()
{
    QTest::addColumn<bool>("throughTheWindow");
    QTest::newRow("Esc in the field") << false;
    QTest::newRow("Esc from the platform, through the window") << true;
}

void TestSend::escStopsTheSend()
{
    QFETCH(bool, throughTheWindow);
    QVERIFY(connectPort());
    const qsizetype filled = com1().fillUntilFull(); // the device reads nothing meanwhile
    const QByteArray line = letters(20000);
    setLine(QString::fromLatin1(line), false, false);

    // Held during the send, then thrown away by Esc: the click would start the line again.
    QTimer::singleShot(200, this, [&] {
        QTest::keyClicks(ui().edCOMout, QStringLiteral("xy"));
        QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    });
    QTimer::singleShot(300, this, [&] {
        if (throughTheWindow)
            QTest::keyClick(form().windowHandle(), Qt::Key_Escape);
        else
            QTest::keyClick(ui().edCOMout, Qt::Key_Escape);
    });
    BoxCatcher boxes;
    QElapsedTimer wall;
    wall.start();
    send();
    const qint64 took = wall.elapsed();

    // It ends as if it had finished: no box, the echo in the log, the port still connected.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(logText(),
             QStringLiteral("> ") + QString::fromLatin1(line) + QStringLiteral(" < \r\n"));
    QVERIFY(form().CPDrv->IsOpen());
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM1\" "));
    QCOMPARE(ui().edCOMout->text(), QString::fromLatin1(line));

    // What was queued goes; the rest of the line is dropped, not sent later, and the click held
    // before Esc sends nothing.
    QByteArray got = com1().readMaster(filled, 5000);
    got += com1().readMasterUntilQuiet(300);
    QTest::qWait(200);
    got += com1().readMasterUntilQuiet(300);
    QCOMPARE(logText(),
             QStringLiteral("> ") + QString::fromLatin1(line) + QStringLiteral(" < \r\n"));
    QCOMPARE(ui().edCOMout->text(), QString::fromLatin1(line));
    QCOMPARE(got.left(filled), QByteArray(filled, 'f'));
    const QByteArray sent = got.mid(filled);
    QVERIFY2(sent.size() < line.size(), qPrintable(QString::number(sent.size())));
    QVERIFY(line.startsWith(sent));

    // The next send is an ordinary one.
    setLine(QStringLiteral("AT"), false, false);
    send();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(com1().readMaster(2), QByteArray("AT"));
}

void TestSend::keyFilter_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<Strokes>("strokes");
    QTest::addColumn<QString>("expected");

    // Every row starts from «12» with the caret at the end, and «34» on the clipboard.
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    QTest::newRow("hex: g") << true << chars("g") << "12";
    QTest::newRow("hex: x") << true << chars("x") << "12";
    QTest::newRow("hex: comma") << true << chars(",") << "12";
    QTest::newRow("hex: backslash") << true << chars("\\") << "12";
    QTest::newRow("hex: Cyrillic") << true << chars("Ж") << "12";
    QTest::newRow("hex: Enter") << true << Strokes{key(Qt::Key_Return, {}, "\r")} << "12";
    QTest::newRow("hex: Escape") << true << Strokes{key(Qt::Key_Escape, {}, "\x1b")} << "12";
    QTest::newRow("hex: Ctrl+V") << true << Strokes{key(Qt::Key_V, ctrl, "\x16")} << "12";
    QTest::newRow("hex: Ctrl+V (text v)") << true << Strokes{key(Qt::Key_V, ctrl, "v")} << "12";
    QTest::newRow("hex: Ctrl+A (text a)") << true << Strokes{key(Qt::Key_A, ctrl, "a")} << "12";
    QTest::newRow("hex: Shift+Insert") << true << Strokes{key(Qt::Key_Insert, shift)} << "12";
    QTest::newRow("hex: select, Ctrl+X")
        << true << Strokes{key(Qt::Key_Home, shift), key(Qt::Key_X, ctrl, "\x18")} << "12";
    QTest::newRow("hex: Ctrl+Z") << true << Strokes{ch('3'), key(Qt::Key_Z, ctrl, "\x1a")} << "123";
    QTest::newRow("hex: a becomes A") << true << chars("a") << "12A";
    QTest::newRow("hex: a-f") << true << chars("abcdef") << "12ABCDEF";
    QTest::newRow("hex: A-F, digits, space") << true << chars("AF 09") << "12AF 09";
    QTest::newRow("hex: Backspace") << true << Strokes{key(Qt::Key_Backspace, {}, "\b")} << "1";
    QTest::newRow("hex: Left, then a at the caret")
        << true << Strokes{key(Qt::Key_Left), ch('a')} << "1A2";
    QTest::newRow("hex: Home, Delete")
        << true << Strokes{key(Qt::Key_Home), key(Qt::Key_Delete, {}, "\x7f")} << "2";
    QTest::newRow("hex: End, Right, Home, then 7")
        << true << Strokes{key(Qt::Key_End), key(Qt::Key_Right), key(Qt::Key_Home), ch('7')}
        << "712";

    QTest::newRow("characters: anything in the page")
        << false << chars("g,x\\ЖЁ€№«»") << "12g,x\\ЖЁ€№«»";
    QTest::newRow("characters: a stays a") << false << chars("a") << "12a";
    QTest::newRow("characters: Chinese refused") << false << chars("中") << "12";
    QTest::newRow("characters: ä refused") << false << chars("ä") << "12";
    QTest::newRow("characters: Ctrl+V pastes")
        << false << Strokes{key(Qt::Key_V, ctrl, "\x16")} << "1234";
    QTest::newRow("characters: select, Ctrl+X cuts")
        << false << Strokes{key(Qt::Key_Home, shift), key(Qt::Key_X, ctrl, "\x18")} << "";
}

void TestSend::keyFilter()
{
    QFETCH(bool, hex);
    QFETCH(Strokes, strokes);
    QFETCH(QString, expected);

    QApplication::clipboard()->setText(QStringLiteral("34"));
    QLineEdit *edit = ui().edCOMout;
    (hex ? ui().rbOutHex : ui().rbOutSym)->setChecked(true);
    edit->setText(QStringLiteral("12"));
    edit->setFocus();
    type(edit, strokes);
    QCOMPARE(edit->text(), expected);
}

void TestSend::contextMenuPaste_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("expected");

    // The field holds «12 » with the caret at the end.
    // In hex mode only typed keys are filtered: a paste comes in as it is (its non-hex
    // characters then parse as the hex rules say), but never with a character off the page.
    QTest::newRow("hex: digits and spaces") << true << "1F 2A"
                                            << "12 1F 2A";
    QTest::newRow("hex: lower case stays as pasted") << true << "ab cd"
                                                     << "12 ab cd";
    QTest::newRow("hex: non-hex letters come in") << true << "1F zz"
                                                  << "12 1F zz";
    QTest::newRow("hex: an escape comes in") << true << "41\\0D"
                                             << "12 41\\0D";
    QTest::newRow("hex: one character outside the page refuses it all") << true << "1F 中"
                                                                        << "12 ";
    QTest::newRow("characters: escapes and Cyrillic") << false << "AT\\0D Ж"
                                                      << "12 AT\\0D Ж";
    QTest::newRow("characters: one character outside the page refuses it all") << false << "AБ中"
                                                                               << "12 ";
    QTest::newRow("characters: 40000 characters, none cut off")
        << false << QString(40000, u'A') << "12 " + QString(40000, u'A');
}

void TestSend::contextMenuPaste()
{
    QFETCH(bool, hex);
    QFETCH(QString, clipboard);
    QFETCH(QString, expected);

    QLineEdit *edit = ui().edCOMout;
    (hex ? ui().rbOutHex : ui().rbOutSym)->setChecked(true);
    edit->setText(QStringLiteral("12 "));
    QApplication::clipboard()->setText(clipboard);
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QAction *paste = nullptr;
    for (QAction *a : menu->actions())
        if (a->text().startsWith(QStringLiteral("&Paste")))
            paste = a;
    QVERIFY(paste);
    QVERIFY(paste->isEnabled());
    paste->trigger();
    QCOMPARE(edit->text(), expected);
}

void TestSend::specialCharacter_data()
{
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("item"); // -1: the list as it starts
    QTest::addColumn<QString>("after");

    QTest::newRow("default item") << false << "" << -1 << "\\0D";
    QTest::newRow("item 0") << false << "" << 0 << "\\00";
    QTest::newRow("item 27 after text") << false << "AT" << 27 << "AT\\1B";
    QTest::newRow("item 31") << false << "" << 31 << "\\1F";
    QTest::newRow("item 32") << false << "x" << 32 << "x\\\\";
    QTest::newRow("hex mode, default item") << true << "41" << -1 << "41\\0D";
}

void TestSend::specialCharacter()
{
    QFETCH(bool, hex);
    QFETCH(QString, before);
    QFETCH(int, item);
    QFETCH(QString, after);

    QCOMPARE(ui().cbSpecS->currentIndex(), 13);
    if (item >= 0)
        ui().cbSpecS->setCurrentIndex(item);
    setLine(before, hex, false);
    ui().edCOMout->setCursorPosition(0); // the caret is not where the insert goes
    QTest::mouseClick(ui().btWrite, Qt::LeftButton);
    QCOMPARE(ui().edCOMout->text(), after);
}

void TestSend::hexLineWithInsertedEscape()
{
    QVERIFY(connectPort());
    ui().rbOutHex->setChecked(true);
    QLineEdit *edit = ui().edCOMout;
    type(edit, chars("41"));
    QTest::mouseClick(ui().btWrite, Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("41\\0D"));
    // The program's own insert leaves the key filter and the code-page guard standing.
    type(edit, chars("g"));
    QApplication::clipboard()->setText(QStringLiteral("中"));
    edit->paste();
    QCOMPARE(edit->text(), QStringLiteral("41\\0D"));

    BoxCatcher boxes;
    send();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(logText(), QStringLiteral("> 0D  < \r\n"));
    QCOMPARE(com1().readMaster(1), QByteArray("\r"));
    QCOMPARE(com1().readMasterUntilQuiet(100), QByteArray());
}

void TestSend::txLampFlashesForAnAcceptedByte()
{
    QVERIFY(connectPort());
    QCOMPARE(ui().spCOMTxled->color(), grey);
    setLine(QStringLiteral("A"), false, false);
    send();
    QCOMPARE(ui().spCOMTxled->color(), lime);
    QVERIFY(form().trTx->isActive());
    QTRY_COMPARE(ui().spCOMTxled->color(), grey);
    QVERIFY(!form().trTx->isActive());
    QCOMPARE(com1().readMaster(1), QByteArray("A"));
}

void TestSend::flashLeavesARunningTimerAlone_data()
{
    QTest::addColumn<bool>("transmit");
    QTest::newRow("transmit lamp") << true;
    QTest::newRow("receive lamp") << false;
}

void TestSend::flashLeavesARunningTimerAlone()
{
    QFETCH(bool, transmit);
    QTimer *timer = transmit ? form().trTx : form().trRx;
    console::Lamp *lamp = transmit ? ui().spCOMTxled : ui().spCOMRxled;
    const QColor lit = transmit ? lime : QColor(166, 202, 240);
    auto flash = [&] { transmit ? form().FlashTxLamp() : form().FlashRxLamp(); };

    flash();
    QCOMPARE(lamp->color(), lit);
    QVERIFY(timer->isActive());
    QTRY_COMPARE(lamp->color(), grey);
    QVERIFY(!timer->isActive());

    // Flashing every 10 ms for 0.7 s: were each flash to restart the timer, it would never
    // fire; left alone it turns the lamp grey every 200 ms, and the next flash lights it again.
    QSignalSpy ticks(timer, &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 700) {
        flash();
        QCOMPARE(lamp->color(), lit);
        QTest::qWait(10);
    }
    QVERIFY2(ticks.count() >= 1, "every flash restarted the timer");
}

QTEST_MAIN(TestSend)
#include "tst_send.moc"
