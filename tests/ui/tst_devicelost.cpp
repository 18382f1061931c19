// SPDX-License-Identifier: GPL-3.0-or-later
// Window-level tests of a device that goes away while connected (the adapter pulled, played by
// closing the pty master): idle, while data flows and while a long line is sent. The window
// must end up as after a disconnect, say so once, keep the log, stay idle and connect again.
#include "console/logview/logview.h"
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/stderrcapture.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QElapsedTimer>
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

} // namespace

class TestDeviceLost : public QObject, public WindowOnPty
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lostDevice_data();
    void lostDevice();
};

void TestDeviceLost::init()
{
    QVERIFY2(start(), qPrintable(startError()));
}

void TestDeviceLost::cleanup()
{
    stop();
}

void TestDeviceLost::lostDevice_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("idle") << "idle";
    QTest::newRow("while data flows") << "flowing";
    QTest::newRow("while a long line is sent") << "sending";
}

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
    if (when == QLatin1String("idle")) {
        QVERIFY(com1().writeMaster("hello"));
        QTRY_COMPARE(logText(), QStringLiteral("hello"));
        com1().closeMaster();
        QVERIFY(boxes.waitFor(1));
    } else if (when == QLatin1String("flowing")) {
        // Letters only, so the log's text is the bytes themselves.
        int sent = 0;
        QTimer device;
        connect(&device, &QTimer::timeout, this, [&] {
            QByteArray chunk;
            for (int i = 0; i < 64; ++i, ++sent)
                chunk += char('A' + sent % 26);
            if (sent > 64 * 40)
                com1().closeMaster();
            else
                com1().writeMaster(chunk);
        });
        device.start(5);
        QVERIFY(boxes.waitFor(1));
        device.stop();
        QVERIFY(!delivered.isEmpty());
    } else {
        com1().fillUntilFull(); // the device stops reading: the line waits byte by byte
        const QString line(20000, QLatin1Char('L'));
        ui().edCOMout->setText(line);
        echo = QStringLiteral("> ") + line + QStringLiteral(" < \r\n");
        QTimer::singleShot(150, this, [&] { com1().writeMaster("ping"); });
        QTimer::singleShot(400, this, [&] { com1().closeMaster(); });
        QTest::mouseClick(ui().btOutCOM, Qt::LeftButton); // returns when the send has ended
        QVERIFY(delivered.contains("ping"));
    }

    // One box, no per-byte box for the rest of a line being sent.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QCOMPARE(boxes.at(0).text,
             QStringLiteral("Программа потеряла связь\r\n"
                            "с последовательным портом.\r\n"
                            "Проверьте подключение устройства и соединитесь опять."));
    QCOMPARE(boxes.at(0).icon, QMessageBox::Critical);
    QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(boxes.at(0).applicationModal);

    // As after disconnect.
    QVERIFY(!form().CPDrv->IsOpen());
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Нет соединения"));
    for (QWidget *w : {static_cast<QWidget *>(ui().cbCOM), static_cast<QWidget *>(ui().cbBOD),
                       static_cast<QWidget *>(ui().cbFORM), static_cast<QWidget *>(ui().cbCHECK),
                       static_cast<QWidget *>(ui().cbSTOP), static_cast<QWidget *>(ui().cbCONTROL),
                       static_cast<QWidget *>(ui().btCOMon)})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget *w : {static_cast<QWidget *>(ui().btCOMoff), static_cast<QWidget *>(ui().cbDTRd),
                       static_cast<QWidget *>(ui().cbRTSd)})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    const QRegularExpression lostTip(
        QStringLiteral("^Связь с портом \"\\\\\\\\\\.\\\\COM1\" \\(%1\\) потеряна в "
                       "\\d\\d:\\d\\d:\\d\\d\\.\n")
            .arg(QRegularExpression::escape(device)));
    QVERIFY2(lostTip.match(ui().lbCOM->toolTip()).hasMatch(), qPrintable(ui().lbCOM->toolTip()));
    const QByteArray errText = err.text();
    QCOMPARE(errText.count('\n'), 1);
    QVERIFY2(errText.contains("was lost"), errText.constData());

    // The log keeps all that came, the last poll's bytes included.
    QCOMPARE(logText(), echo + QString::fromLatin1(delivered));

    // Idle now: no poll spinning on the dead line, no more boxes.
    const qint64 cpuBefore = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(400);
    const qint64 cpu = processCpuMs() - cpuBefore;
    QVERIFY2(cpu < wall.elapsed() / 4, qPrintable(QStringLiteral("%1 ms CPU").arg(cpu)));
    QCOMPARE(boxes.count(), 1);

    // Plugged in again (a new pty behind COM1): connects without a restart.
    PtyPair replugged;
    QVERIFY(replugged.isValid());
    QVERIFY(ports().link(1, replugged.slavePath()));
    QVERIFY(connectPort());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM1\" "));
    QCOMPARE(ui().lbCOM->toolTip(), QString());
    ui().edCOMout->setText(QStringLiteral("AT"));
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(replugged.readMaster(2), QByteArray("AT"));
    QVERIFY(replugged.writeMaster("OK"));
    QTRY_VERIFY(logText().endsWith(QStringLiteral("OK")));
    form().btCOMoffClick();
}

QTEST_MAIN(TestDeviceLost)
#include "tst_devicelost.moc"
