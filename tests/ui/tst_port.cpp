// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level tests of the connect and disconnect commands and the state report: COM1 and COM2
// are mapped through a scoped ports folder to pseudo-terminals, whose slave side shows what the
// port was really opened with; message boxes are caught and checked.
#include "codec/cp1251.h"
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "serial/tty/lockfile.h"
#include "serial/tty/termios2rate.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/stderrcapture.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <termios.h>

namespace {

const QString notConnected = QStringLiteral("Нет соединения");

// What a failed connect must leave exactly as it found: every control the commands touch.
QStringList controlState(TForm1 &form)
{
    Ui::TForm1 *ui = form.ui;
    QStringList state;
    for (QComboBox *cb : {ui->cbCOM, ui->cbBOD, ui->cbFORM, ui->cbCHECK, ui->cbSTOP, ui->cbCONTROL,
                          ui->cbDTRd, ui->cbRTSd})
        state << QStringLiteral("%1 %2 %3 \"%4\"")
                     .arg(cb->objectName())
                     .arg(cb->isEnabled() ? "on" : "off")
                     .arg(cb->currentIndex())
                     .arg(cb->currentText());
    for (QPushButton *b : {ui->btCOMon, ui->btCOMoff, ui->btDTR, ui->btRTS, ui->btTek})
        state << b->objectName() +
                     (b->isEnabled() ? QStringLiteral(" on") : QStringLiteral(" off"));
    state << QStringLiteral("mmTek \"%1\"").arg(codec::decode(ui->mmTek->text()));
    return state;
}

QString tekText(TForm1 &form)
{
    return codec::decode(form.ui->mmTek->text());
}

// The lines as the report box holds them after they were added to an empty box.
QString asAddedLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

} // namespace

class TestPort : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    // The state table of the two connection states.
    void verifyControls(bool connected);

private slots:
    void init();
    void cleanup();

    void connectWithTheDefaults();
    void settingsReachTheDeviceAndTheReport_data();
    void settingsReachTheDeviceAndTheReport();
    void failedConnectChangesNothing_data();
    void failedConnectChangesNothing();
    void disconnectRestoresTheControls();
    void closingTheWindowReleasesThePort();
    void reportsAccumulate();
    void comItemsShowTheirDevice();
};

void TestPort::init()
{
    QVERIFY2(start(), qPrintable(startError()));
}

void TestPort::cleanup()
{
    stop();
}

void TestPort::verifyControls(bool connected)
{
    const QList<QWidget *> usableWhileDisconnected{ui().cbCOM,   ui().cbBOD,  ui().cbFORM,
                                                   ui().cbCHECK, ui().cbSTOP, ui().cbCONTROL,
                                                   ui().btCOMon};
    const QList<QWidget *> usableWhileConnected{ui().btCOMoff, ui().cbDTRd, ui().cbRTSd};
    for (QWidget *w : usableWhileDisconnected)
        QVERIFY2(w->isEnabled() == !connected, qPrintable(w->objectName()));
    for (QWidget *w : usableWhileConnected)
        QVERIFY2(w->isEnabled() == connected, qPrintable(w->objectName()));
    QCOMPARE(form().CPDrv->IsOpen(), connected);
}

void TestPort::connectWithTheDefaults()
{
    BoxCatcher boxes;
    connectPort();
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM1\" "));
    verifyControls(true);
    QCOMPARE(ui().cbDTRd->currentIndex(), 0);
    QCOMPARE(ui().cbDTRd->currentText(), QStringLiteral("Выкл. (OFF) +12 V"));
    QCOMPARE(ui().cbRTSd->currentIndex(), 1);
    QCOMPARE(ui().cbRTSd->currentText(), QStringLiteral("Вкл.    (ON)   -12 V"));
    // The program's own choice of the two items is no operator's change.
    QVERIFY(!ui().btDTR->isEnabled());
    QVERIFY(!ui().btRTS->isEnabled());
    QVERIFY(!form().CPDrv->CheckLineStatus());
    QCOMPARE(form().CPDrv->PortName(), QByteArray("\\\\.\\COM1"));
    QCOMPARE(form().CPDrv->devicePath(), com1().slavePath());

    termios t{};
    QCOMPARE(tcgetattr(com1().slaveFd(), &t), 0);
    int in = 0, out = 0;
    QCOMPARE(serial::readRate(com1().slaveFd(), &in, &out), 0);
    QCOMPARE(in, 9600);
    QCOMPARE(out, 9600);
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF), tcflag_t(0));

    // The port is the program's alone while it is connected.
    TCommPortDriver other;
    other.setPortName(com1().slavePath().toLocal8Bit());
    QVERIFY(!other.OpenPort());
}

void TestPort::settingsReachTheDeviceAndTheReport_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("control");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("twoStopBits"); // CSTOPB: 2 stop bits, or 1.5 with 5 data bits
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");
    QTest::addColumn<int>("hwFlow");
    QTest::addColumn<int>("swFlow");

    const QString com1 = QStringLiteral("Соед. с портом \"\\\\.\\COM1\"");
    const QString com2 = QStringLiteral("Соед. с портом \"\\\\.\\COM2\"");
    const QString noFlow = QStringLiteral("Hw:None - Sw:None");
    QTest::newRow("defaults") << 0 << 6 << 3 << 0 << 0 << 0
                              << QStringList{com1, QStringLiteral("9600,8,N,1"), noFlow} << 9600
                              << false << false << false << int(hfNONE) << int(sfNONE);
    QTest::newRow("115200") << 0 << 12 << 3 << 0 << 0 << 0
                            << QStringList{com1, QStringLiteral("115200,8,N,1"), noFlow} << 115200
                            << false << false << false << int(hfNONE) << int(sfNONE);
    QTest::newRow("COM2 115200 7E2 RTS/CTS")
        << 1 << 12 << 2 << 2 << 2 << 2
        << QStringList{com2, QStringLiteral("115200,7,E,2"), QStringLiteral("Hw:RTS/CTS - Sw:None")}
        << 115200 << true << true << false << int(hfRTSCTS) << int(sfNONE);
    QTest::newRow("flow item 1, RTS on")
        << 0 << 6 << 3 << 0 << 0 << 1
        << QStringList{com1, QStringLiteral("9600,8,N,1"),
                       QStringLiteral("Hw:None+DTR on - Sw:None")}
        << 9600 << false << false << false << int(hfNONERTSON) << int(sfNONE);
    QTest::newRow("flow item 3, XON/XOFF")
        << 0 << 6 << 3 << 0 << 0 << 3
        << QStringList{com1, QStringLiteral("9600,8,N,1"), QStringLiteral("Hw:None - Sw:XON/XOFF")}
        << 9600 << false << false << true << int(hfNONE) << int(sfXONXOFF);
    QTest::newRow("1.5 stop bits with 5 data bits")
        << 0 << 6 << 0 << 0 << 1 << 0 << QStringList{com1, QStringLiteral("9600,5,N,1.5"), noFlow}
        << 9600 << true << false << false << int(hfNONE) << int(sfNONE);
    // Both ends of the rate list and of the other lists.
    QTest::newRow("COM2 110 6M2") << 1 << 0 << 1 << 3 << 2 << 0
                                  << QStringList{com2, QStringLiteral("110,6,M,2"), noFlow} << 110
                                  << true << false << false << int(hfNONE) << int(sfNONE);
    QTest::newRow("57600 8S1, end of the parity list")
        << 0 << 11 << 3 << 4 << 0 << 0 << QStringList{com1, QStringLiteral("57600,8,S,1"), noFlow}
        << 57600 << false << false << false << int(hfNONE) << int(sfNONE);
}

void TestPort::settingsReachTheDeviceAndTheReport()
{
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(int, format);
    QFETCH(int, parity);
    QFETCH(int, stop);
    QFETCH(int, control);
    QFETCH(QStringList, report);
    QFETCH(int, rate);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);
    QFETCH(int, hwFlow);
    QFETCH(int, swFlow);

    ui().cbCOM->setCurrentIndex(port);
    ui().cbBOD->setCurrentIndex(baud);
    ui().cbFORM->setCurrentIndex(format);
    ui().cbCHECK->setCurrentIndex(parity);
    ui().cbSTOP->setCurrentIndex(stop);
    ui().cbCONTROL->setCurrentIndex(control);

    BoxCatcher boxes;
    connectPort();
    QCOMPARE(boxes.count(), 0);
    verifyControls(true);
    const QString name = QStringLiteral("\\\\.\\COM%1").arg(port + 1);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"%1\" ").arg(name));
    QCOMPARE(form().CPDrv->HwFlow(), THwFlowControl(hwFlow));
    QCOMPARE(form().CPDrv->SwFlow(), TSwFlowControl(swFlow));

    // This kernel keeps a pty at 8 data bits without parity; rate, stop bits and flow read back.
    PtyPair &pair = port == 0 ? com1() : com2();
    termios t{};
    QCOMPARE(tcgetattr(pair.slaveFd(), &t), 0);
    int in = 0, out = 0;
    QCOMPARE(serial::readRate(pair.slaveFd(), &in, &out), 0);
    QCOMPARE(in, rate);
    QCOMPARE(out, rate);
    QCOMPARE(bool(t.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(t.c_cflag & CRTSCTS), rtsCts);
    QCOMPARE(bool(t.c_iflag & IXON), xonXoff);
    QCOMPARE(bool(t.c_iflag & IXOFF), xonXoff);

    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    QCOMPARE(tekText(form()), asAddedLines(report));
}

void TestPort::failedConnectChangesNothing_data()
{
    QTest::addColumn<QString>("cause");
    // What the status label's tooltip must say, beside the port and its device.
    QTest::addColumn<QString>("reason");
    QTest::newRow("device missing") << "missing"
                                    << "Устройства нет";
    QTest::newRow("held by another program") << "busy"
                                             << "занят другой программой";
    // Process 1 is always alive, and never this test: the tooltip names it.
    QTest::newRow("locked by another program's lock file") << "locked"
                                                           << "занят другой программой (процесс 1";
    QTest::newRow("not a terminal") << "notatty"
                                    << "не последовательный порт";
    QTest::newRow("settings refused (1.5 stop bits, 8 data bits)")
        << "refused"
        << "1,5 стоповых бита при 8 битах данных";
}

void TestPort::failedConnectChangesNothing()
{
    QFETCH(QString, cause);
    QFETCH(QString, reason);

    TCommPortDriver holder;
    QString device = com1().slavePath();
    QString port = QStringLiteral("\\\\.\\COM1");
    if (cause == QLatin1String("missing")) {
        device = ports().configHome() + QStringLiteral("/no-such-device");
        QVERIFY(ports().link(2, device));
        ui().cbCOM->setCurrentIndex(1);
    } else if (cause == QLatin1String("busy")) {
        holder.setPortName(com1().slavePath().toLocal8Bit());
        QVERIFY(holder.OpenPort());
    } else if (cause == QLatin1String("locked")) {
        // Process 1 is always alive, and never this test.
        QFile lock(serial::lockFilePath(com1().slavePath()));
        QVERIFY(lock.open(QIODevice::WriteOnly) && lock.write("         1\n") == 11);
    } else if (cause == QLatin1String("notatty")) {
        device = QStringLiteral("/dev/null");
        QVERIFY(ports().link(2, device));
        ui().cbCOM->setCurrentIndex(1);
    } else {
        ui().cbSTOP->setCurrentIndex(1);
    }
    if (ui().cbCOM->currentIndex() == 1)
        port = QStringLiteral("\\\\.\\COM2");
    // Something in the report box, which must stay as it is.
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    const QStringList before = controlState(form());

    BoxCatcher boxes;
    StderrCapture err;
    connectPort();
    const QByteArray errText = err.text();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка установки связи"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("Программа не может установить связь\r\n"
                                              "с заданным последовательным портом.\r\n"
                                              "Проверьте установки порта и попробуйте опять."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(boxes.at(0).applicationModal);

    QCOMPARE(ui().lbCOM->text(), notConnected);
    QCOMPARE(controlState(form()), before);
    verifyControls(false);

    // Why, for the operator: the port, the device it maps to, and the reason.
    const QString tip = ui().lbCOM->toolTip();
    QVERIFY2(
        tip.startsWith(
            QStringLiteral("Не удалось соединиться с портом \"%1\" (%2).\n").arg(port, device)),
        qPrintable(tip));
    QVERIFY2(tip.contains(reason), qPrintable(tip));
    // A screen reader reads it as the label's description, the port by its COM name.
    QAccessibleInterface *label = QAccessible::queryAccessibleInterface(ui().lbCOM);
    QVERIFY(label);
    QCOMPARE(label->text(QAccessible::Description),
             QString(tip).replace(QStringLiteral("\"%1\"").arg(port),
                                  QString(port).remove(QStringLiteral("\\\\.\\"))));
    // And once on standard error, one line, for a terminal.
    QCOMPARE(errText.count('\n'), 1);
    QVERIFY2(errText.startsWith("comterm: " + port.toLatin1() + ": "), errText.constData());
    QVERIFY2(errText.endsWith('\n'), errText.constData());

    // The operator can put the settings right and try again.
    holder.ClosePort();
    QFile::remove(serial::lockFilePath(com1().slavePath()));
    ui().cbCOM->setCurrentIndex(0);
    ui().cbSTOP->setCurrentIndex(0);
    StderrCapture quiet;
    connectPort();
    QCOMPARE(quiet.text(), QByteArray());
    QCOMPARE(boxes.count(), 1);
    verifyControls(true);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM1\" "));
    QCOMPARE(ui().lbCOM->toolTip(), QString()); // success clears it
}

void TestPort::disconnectRestoresTheControls()
{
    connectPort();
    verifyControls(true);
    disconnectPort();
    verifyControls(false);
    QCOMPARE(ui().lbCOM->text(), notConnected);

    // Released at once: another program gets the device.
    {
        TCommPortDriver other;
        other.setPortName(com1().slavePath().toLocal8Bit());
        QVERIFY2(other.OpenPort(), qPrintable(other.lastErrorDetail()));
    }

    // The selectors are usable again, and what they say now is what the next connect opens.
    ui().cbCOM->setCurrentIndex(1);
    ui().cbBOD->setCurrentIndex(12);
    connectPort();
    verifyControls(true);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM2\" "));
    int in = 0, out = 0;
    QCOMPARE(serial::readRate(com2().slaveFd(), &in, &out), 0);
    QCOMPARE(out, 115200);

    // Disconnect on a closed port only says so.
    disconnectPort();
    form().btCOMoffClick();
    verifyControls(false);
    QCOMPARE(ui().lbCOM->text(), notConnected);
}

void TestPort::closingTheWindowReleasesThePort()
{
    connectPort();
    QVERIFY(form().CPDrv->IsOpen());
    QVERIFY(form().close());
    QVERIFY(!form().CPDrv->IsOpen());
    TCommPortDriver other;
    other.setPortName(com1().slavePath().toLocal8Bit());
    QVERIFY2(other.OpenPort(), qPrintable(other.lastErrorDetail()));
}

void TestPort::reportsAccumulate()
{
    // Each press while disconnected adds the one line, nothing replaces.
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    QCOMPARE(tekText(form()), asAddedLines({notConnected}));
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    QCOMPARE(tekText(form()), asAddedLines({notConnected, notConnected}));

    const QStringList connected{QStringLiteral("Соед. с портом \"\\\\.\\COM1\""),
                                QStringLiteral("9600,8,N,1"), QStringLiteral("Hw:None - Sw:None")};
    connectPort();
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    disconnectPort();
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    QCOMPARE(tekText(form()), asAddedLines(QStringList{notConnected, notConnected} + connected +
                                           connected + QStringList{notConnected}));

    QTest::mouseClick(ui().btTekClr, Qt::LeftButton);
    QVERIFY(ui().mmTek->isEmpty());
    QTest::mouseClick(ui().btTek, Qt::LeftButton);
    QCOMPARE(tekText(form()), asAddedLines({notConnected}));
}

void TestPort::comItemsShowTheirDevice()
{
    QComboBox *cb = ui().cbCOM;
    // The first line of an item's tooltip is its device.
    const auto device = [cb](int i) {
        return cb->itemData(i, Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 0, 0);
    };
    QCOMPARE(device(0), com1().slavePath());
    QCOMPARE(device(1), com2().slavePath());
    QCOMPARE(device(2), QStringLiteral("/dev/ttyS2"));
    QCOMPARE(device(15), QStringLiteral("/dev/ttyS15"));

    // A link made while the program runs shows by the next connect.
    QVERIFY(ports().link(3, com2().slavePath()));
    ports().unlink(2);
    connectPort();
    QCOMPARE(device(2), com2().slavePath());
    QCOMPARE(device(1), QStringLiteral("/dev/ttyS1"));
}

QTEST_MAIN(TestPort)
#include "tst_port.moc"
