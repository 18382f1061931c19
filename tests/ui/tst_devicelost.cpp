// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level tests of a device that goes away while connected (the adapter pulled, played by
// closing the pty master) and comes back (a new pty under the same link): the window waits for
// it, says so, refuses to send meanwhile, and connects again as it was, with a box only for a
// device that stays away.
#include "console/logview/logview.h"
#include "console/portwait.h"
#include "serial/CPDrv.h"
#include "serial/tty/termios2rate.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/linerecorder.h"
#include "tests/common/stderrcapture.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <time.h>

namespace {

qint64 processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const QRegularExpression waitingStatus(
    QStringLiteral("^Ожидание порта \"\\\\\\\\\\.\\\\COM1\" с \\d\\d:\\d\\d:\\d\\d$"));

const QString lostBoxText =
    QStringLiteral("Программа потеряла связь\r\n"
                   "с последовательным портом.\r\n"
                   "Проверьте подключение устройства: программа соединится\r\n"
                   "сама, как только оно вернется.\r\n"
                   "«Разъединить» прекращает ожидание.");

// The rate the device's tty holds now, as its driver read it back.
int slaveRate(const PtyPair &pty)
{
    int in = 0, out = 0;
    return serial::readRate(pty.slaveFd(), &in, &out) == 0 ? out : -1;
}

} // namespace

class TestDeviceLost : public QObject, public WindowOnPty
{
    Q_OBJECT

private:
    LineRecorder lines_;
    // The widgets that follow the connection: as while connected, «Разъединить» the way out.
    void checkWaitingControls();

private slots:
    void init();
    void cleanup();

    void lostDevice_data();
    void lostDevice();
    void quickReturn_data();
    void quickReturn();
    void nothingSentWhileWaiting();
    void disconnectEndsTheWait();
    void comesBackRefused_data();
    void comesBackRefused();
};

void TestDeviceLost::init()
{
    lines_.calls.clear();
    QVERIFY2(start(&lines_), qPrintable(startError()));
}

void TestDeviceLost::cleanup()
{
    stop();
}

void TestDeviceLost::checkWaitingControls()
{
    QVERIFY(form().portWait().waiting());
    QVERIFY(!form().CPDrv->IsOpen());
    QVERIFY2(waitingStatus.match(ui().lbCOM->text()).hasMatch(), qPrintable(ui().lbCOM->text()));
    for (QWidget *w : {static_cast<QWidget *>(ui().cbCOM), static_cast<QWidget *>(ui().cbBOD),
                       static_cast<QWidget *>(ui().cbFORM), static_cast<QWidget *>(ui().cbCHECK),
                       static_cast<QWidget *>(ui().cbSTOP), static_cast<QWidget *>(ui().cbCONTROL),
                       static_cast<QWidget *>(ui().btCOMon), static_cast<QWidget *>(ui().cbDTRd),
                       static_cast<QWidget *>(ui().cbRTSd)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(ui().btCOMoff->isEnabled());
}

void TestDeviceLost::lostDevice_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("idle") << "idle";
    QTest::newRow("while data flows") << "flowing";
    QTest::newRow("while a long line is sent") << "sending";
}

// A device that stays away: the waiting state at once, the box once the quick return is over,
// then the device back under the same link and the window connected again by itself.
void TestDeviceLost::lostDevice()
{
    QFETCH(QString, when);
    const QString device = com1().slavePath();
    QVERIFY(connectPort());

    // Everything the component delivered, to compare with what the log keeps.
    QByteArray delivered;
    connect(form().CPDrv, &TCommPortDriver::OnReceiveData, this,
            [&](QObject *, const char *data, int size) { delivered.append(data, size); });

    BoxCatcher boxes;
    StderrCapture err;
    QString echo;
    QElapsedTimer sinceLoss;
    if (when == QLatin1String("idle")) {
        QVERIFY(com1().writeMaster("hello"));
        QTRY_COMPARE(logText(), QStringLiteral("hello"));
        com1().closeMaster();
        sinceLoss.start();
        QTRY_VERIFY(form().portWait().waiting());
    } else if (when == QLatin1String("flowing")) {
        // Letters only, so the log's text is the bytes themselves.
        int sent = 0;
        QTimer device;
        connect(&device, &QTimer::timeout, this, [&] {
            QByteArray chunk;
            for (int i = 0; i < 64; ++i, ++sent)
                chunk += char('A' + sent % 26);
            if (sent > 64 * 40) {
                com1().closeMaster();
                sinceLoss.start();
                device.stop();
            } else {
                com1().writeMaster(chunk);
            }
        });
        device.start(5);
        QTRY_VERIFY(form().portWait().waiting());
        QVERIFY(!delivered.isEmpty());
    } else {
        com1().fillUntilFull(); // the device stops reading: the line waits byte by byte
        const QString line(20000, QLatin1Char('L'));
        ui().edCOMout->setText(line);
        echo = QStringLiteral("> ") + line + QStringLiteral(" < \r\n");
        QTimer::singleShot(150, this, [&] { com1().writeMaster("ping"); });
        QTimer::singleShot(400, this, [&] {
            com1().closeMaster();
            sinceLoss.start();
        });
        QTest::mouseClick(ui().btOutCOM, Qt::LeftButton); // returns when the send has ended
        QVERIFY(delivered.contains("ping"));
        // The send ended with the loss, without a box per byte, and without the loss box yet.
        QCOMPARE(boxes.count(), 0);
    }

    checkWaitingControls();
    const QRegularExpression lostTip(
        QStringLiteral("^Связь с портом \"\\\\\\\\\\.\\\\COM1\" \\(%1\\) потеряна в "
                       "\\d\\d:\\d\\d:\\d\\d\\.\n")
            .arg(QRegularExpression::escape(device)));
    QVERIFY2(lostTip.match(ui().lbCOM->toolTip()).hasMatch(), qPrintable(ui().lbCOM->toolTip()));

    // No box within the quick return; one box after it.
    QVERIFY(boxes.waitFor(1, 6000));
    QVERIFY2(sinceLoss.elapsed() >= console::PortWait::quickReturnMs - 100,
             qPrintable(QString::number(sinceLoss.elapsed())));
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QCOMPARE(boxes.at(0).text, lostBoxText);
    QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(boxes.at(0).applicationModal);
    checkWaitingControls();

    // The log keeps all that came, the last poll's bytes included.
    QCOMPARE(logText(), echo + QString::fromLatin1(delivered));

    // Waiting costs nothing: no poll spinning on the dead line, no more boxes.
    const qint64 cpuBefore = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(400);
    const qint64 cpu = processCpuMs() - cpuBefore;
    QVERIFY2(cpu < wall.elapsed() / 4, qPrintable(QStringLiteral("%1 ms CPU").arg(cpu)));
    QCOMPARE(boxes.count(), 1);

    // Plugged in again (a new pty behind COM1): connected again without a click.
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    QVERIFY(ports().link(1, replugged.slavePath()));
    QTRY_VERIFY(form().CPDrv->IsOpen());
    QVERIFY(!form().portWait().waiting());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(ui().lbCOM->text(),
             QStringLiteral("Соединение с портом \"\\\\.\\COM1\" восстановлено"));
    QVERIFY2(lostTip.match(ui().lbCOM->toolTip()).hasMatch(), qPrintable(ui().lbCOM->toolTip()));
    QVERIFY2(ui().lbCOM->toolTip().contains(QStringLiteral("Связь восстановлена в")),
             qPrintable(ui().lbCOM->toolTip()));
    QVERIFY(ui().btCOMoff->isEnabled());
    QVERIFY(ui().cbDTRd->isEnabled() && ui().cbRTSd->isEnabled());
    QVERIFY(!ui().btCOMon->isEnabled());
    ui().edCOMout->setText(QStringLiteral("AT"));
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(replugged.readMaster(2), QByteArray("AT"));
    QVERIFY(replugged.writeMaster("OK"));
    QTRY_VERIFY(logText().endsWith(QStringLiteral("OK")));

    // Standard error: the loss, then the reconnect, a line each.
    const QList<QByteArray> errLines = err.text().split('\n');
    QCOMPARE(errLines.size(), 3);
    QVERIFY2(errLines.at(0).contains("was lost"), errLines.at(0).constData());
    QVERIFY2(errLines.at(1).startsWith("comterm: \\\\.\\COM1: reconnected to " +
                                       replugged.slavePath().toLatin1() + " after "),
             errLines.at(1).constData());
    form().btCOMoffClick();
}

void TestDeviceLost::quickReturn_data()
{
    QTest::addColumn<bool>("byId"); // under udev's by-id name, as a re-enumerated board is
    QTest::newRow("under the ports entry") << false;
    QTest::newRow("under its by-id link") << true;
}

// A board that resets and re-enumerates: back within the quick return, it is no loss to box.
// The settings and the lines as the operator last set them are those of the new device.
void TestDeviceLost::quickReturn()
{
    QFETCH(bool, byId);
    ScopedFolderVariable byIdFolder("COMTERM_SERIAL_BY_ID");
    QVERIFY(byIdFolder.isValid());
    const QString board = QStringLiteral("usb-Espressif_USB_JTAG_serial_debug_unit_F4:12-if00");
    if (byId) {
        QVERIFY(byIdFolder.link(board, com1().slavePath()));
        QVERIFY(ports().link(1, byIdFolder.path() + QLatin1Char('/') + board));
    }
    ui().cbBOD->setCurrentIndex(ui().cbBOD->findText(QStringLiteral("115200")));
    QVERIFY(connectPort());
    QCOMPARE(slaveRate(com1()), 115200);
    // The operator asserts RTS (item 0) after the connect, which negated it.
    ui().cbRTSd->setCurrentIndex(0);
    QTest::mouseClick(ui().btRTS, Qt::LeftButton);
    QCOMPARE(lines_.take(), (QStringList{"DTR+", "RTS-", "RTS+"}));

    BoxCatcher boxes;
    StderrCapture err;
    com1().closeMaster();
    if (byId)
        byIdFolder.unlink(board);
    QTRY_VERIFY(form().portWait().waiting());
    QTest::qWait(300);
    PtyPair back;
    QVERIFY(back.isValid());
    if (byId)
        QVERIFY(byIdFolder.link(board, back.slavePath()));
    else
        QVERIFY(ports().link(1, back.slavePath()));
    QTRY_VERIFY_WITH_TIMEOUT(form().CPDrv->IsOpen(), 2000);
    QCOMPARE(form().CPDrv->devicePath(),
             byId ? byIdFolder.path() + QLatin1Char('/') + board : back.slavePath());
    QCOMPARE(slaveRate(back), 115200);
    // Opened as an open does (DTR, then RTS), with RTS as the operator left it.
    QCOMPARE(lines_.take(), (QStringList{"DTR+", "RTS+"}));
    QCOMPARE(ui().lbCOM->text(),
             QStringLiteral("Соединение с портом \"\\\\.\\COM1\" восстановлено"));

    // A counting stream resumes.
    QVERIFY(back.writeMaster("0123456789"));
    QTRY_VERIFY(logText().endsWith(QStringLiteral("0123456789")));
    // No box, not even after the quick return's time.
    QTest::qWait(console::PortWait::quickReturnMs + 300);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(err.text().count('\n'), 2);
}

// Sending while the port is away is refused with a box; nothing goes out when it is back.
// The focus leaves the DTR/RTS selectors, which wait with the port, for «Разъединить».
void TestDeviceLost::nothingSentWhileWaiting()
{
    QVERIFY(connectPort());
    ui().cbDTRd->setFocus();
    QVERIFY(ui().cbDTRd->hasFocus());
    com1().closeMaster();
    QTRY_VERIFY(form().portWait().waiting());
    QCOMPARE(QApplication::focusWidget(), ui().btCOMoff);

    const QString logBefore = logText();
    BoxCatcher boxes;
    ui().edCOMout->setText(QStringLiteral("AT\\0D"));
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Внимание"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("Порт отключен, программа ждет его возвращения.\r\n"
                                              "Строка не передана и не будет передана позже."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Information);
    QCOMPARE(logText(), logBefore); // no echo of a line that did not go
    checkWaitingControls();

    PtyPair back;
    QVERIFY(back.isValid());
    QVERIFY(ports().link(1, back.slavePath()));
    QTRY_VERIFY(form().CPDrv->IsOpen());
    QCOMPARE(back.readMasterUntilQuiet(300), QByteArray());
    QCOMPARE(boxes.count(), 1);
}

// «Разъединить» ends the wait at once: disconnected, and a device that comes back is left alone.
void TestDeviceLost::disconnectEndsTheWait()
{
    QVERIFY(connectPort());
    BoxCatcher boxes;
    com1().closeMaster();
    QTRY_VERIFY(form().portWait().waiting());
    ui().btCOMoff->setFocus();
    QTest::keyClick(ui().btCOMoff, Qt::Key_Space);
    QVERIFY(!form().portWait().waiting());
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Нет соединения"));
    QVERIFY(ui().btCOMon->isEnabled() && ui().cbCOM->isEnabled());
    QVERIFY(!ui().btCOMoff->isEnabled());
    QCOMPARE(QApplication::focusWidget(), ui().btCOMon);

    PtyPair back;
    QVERIFY(back.isValid());
    QVERIFY(ports().link(1, back.slavePath()));
    QTest::qWait(console::PortWait::quickReturnMs + 300);
    QVERIFY(!form().CPDrv->IsOpen());
    QCOMPARE(boxes.count(), 0);
    // And a connect of the operator's own still works.
    QVERIFY(connectPort());
}

void TestDeviceLost::comesBackRefused_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason"); // in the status tooltip
    QTest::newRow("not a tty") << "file" << QStringLiteral("Это не последовательный порт");
    QTest::newRow("held by another program") << "busy" << QStringLiteral("Порт занят");
}

// A device that comes back but cannot be opened is told with its cause, and the wait goes on
// until it can be.
void TestDeviceLost::comesBackRefused()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    form().portWait().setBackoff(200, 400);
    QVERIFY(connectPort());
    StderrCapture err;
    com1().closeMaster();
    QTRY_VERIFY(form().portWait().waiting());

    QTemporaryDir dir;
    PtyPair back;
    QVERIFY(back.isValid());
    TCommPortDriver other;
    if (how == QLatin1String("file")) {
        QFile file(dir.filePath(QStringLiteral("ttyUSB0")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(ports().link(1, file.fileName()));
    } else {
        other.setPortName(back.slavePath().toLatin1());
        QVERIFY(other.OpenPort());
        QVERIFY(ports().link(1, back.slavePath()));
    }
    QTRY_VERIFY(ui().lbCOM->text().endsWith(QStringLiteral(": порт вернулся, но не открывается")));
    QVERIFY(form().portWait().waiting());
    QVERIFY(ui().btCOMoff->isEnabled());
    QVERIFY2(ui().lbCOM->toolTip().contains(reason), qPrintable(ui().lbCOM->toolTip()));
    // The loss is still told first.
    QVERIFY2(ui().lbCOM->toolTip().startsWith(QStringLiteral("Связь с портом")),
             qPrintable(ui().lbCOM->toolTip()));

    if (how == QLatin1String("file"))
        QVERIFY(ports().link(1, back.slavePath())); // the right device after all
    else
        other.ClosePort(); // the holder lets go: no folder changes, the retry finds it
    QTRY_VERIFY_WITH_TIMEOUT(form().CPDrv->IsOpen(), 3000);
    QCOMPARE(ui().lbCOM->text(),
             QStringLiteral("Соединение с портом \"\\\\.\\COM1\" восстановлено"));
    const QByteArray errText = err.text();
    QVERIFY2(errText.contains("was lost") && errText.contains("reconnected"), errText.constData());
    // The refusal's line once, however often it was tried.
    QCOMPARE(errText.count('\n'), 3);
}

QTEST_MAIN(TestDeviceLost)
#include "tst_devicelost.moc"
