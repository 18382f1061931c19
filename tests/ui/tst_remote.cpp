// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a port of another machine: COM5 linked to a private ser2net on 127.0.0.1 (a
// pseudo-terminal behind it) behaves as a local port does, through connect, exchange, a
// server that goes away and a connect given up with Esc.
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/netservers.h"
#include "tests/common/paintcounter.h"
#include "tests/common/stderrcapture.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

class TestRemote : public QObject, public WindowOnPty
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void exchangeLossAndReconnect();
    void busyPortIsRefused();
    void escGivesTheConnectUp();
    void connectAfterLossInSend();
};

void TestRemote::init()
{
    QVERIFY2(start(), qPrintable(startError()));
}

void TestRemote::cleanup()
{
    stop();
}

void TestRemote::exchangeLossAndReconnect()
{
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, com2().slavePath()), qPrintable(server.error()));
    const int port = server.port();
    QVERIFY(ports().link(5, server.url()));
    ui().cbCOM->setCurrentIndex(4);
    QVERIFY(connectPort());
    // Shown as any COM port; its item names the URL.
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Соединение с портом \"\\\\.\\COM5\" "));
    const QString tip = ui().cbCOM->itemData(4, Qt::ToolTipRole).toString();
    QVERIFY2(tip.startsWith(server.url() + QLatin1Char('\n')), qPrintable(tip));
    QVERIFY2(tip.contains(QLatin1String("RFC 2217")), qPrintable(tip));
    QCOMPARE(ui().cbCOM->itemData(4, Qt::AccessibleDescriptionRole).toString(), tip);

    ui().edCOMout->setText(QStringLiteral("AT\\0D"));
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(com2().readMaster(3, 3000), QByteArray("AT\r"));
    QVERIFY(com2().writeMaster("OK"));
    QTRY_VERIFY(logText().endsWith(QLatin1String("OK")));

    BoxCatcher boxes;
    StderrCapture err;
    server.kill();
    QVERIFY(boxes.waitFor(1));
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QVERIFY(!form().CPDrv->IsOpen());
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Нет соединения"));
    QVERIFY(ui().btCOMon->isEnabled());
    QVERIFY(!ui().btCOMoff->isEnabled());
    QVERIFY(logText().endsWith(QLatin1String("OK")));
    QVERIFY2(ui().lbCOM->toolTip().contains(server.url()), qPrintable(ui().lbCOM->toolTip()));
    QCOMPARE(err.text().count('\n'), 1);
    QVERIFY2(err.text().contains("closed the connection"), err.text().constData());
    boxes.stop();

    Ser2net again;
    QVERIFY2(again.start(Ser2net::Rfc2217, com2().slavePath(), port), qPrintable(again.error()));
    QVERIFY(connectPort());
    QVERIFY(com2().writeMaster("again"));
    QTRY_VERIFY(logText().endsWith(QLatin1String("again")));
}

void TestRemote::busyPortIsRefused()
{
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, com2().slavePath()), qPrintable(server.error()));
    TCommPortDriver other;
    other.setPortName(server.url().toLatin1());
    QVERIFY(other.OpenPort());
    QVERIFY(ports().link(5, server.url()));
    ui().cbCOM->setCurrentIndex(4);
    BoxCatcher boxes;
    StderrCapture err;
    QVERIFY(!connectPort());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка установки связи"));
    const QString tip = ui().lbCOM->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("занят другим клиентом")), qPrintable(tip));
    QVERIFY2(err.text().startsWith("comterm: \\\\.\\COM5: "), err.text().constData());
}

void TestRemote::escGivesTheConnectUp()
{
    SilentServer silent;
    QVERIFY(ports().link(5, QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port())));
    ui().cbCOM->setCurrentIndex(4);
    PaintCounter paints;
    paints.watch(ui().mmCOMin->viewport());
    // While the connect waits the window repaints, and Esc gives up.
    QTimer::singleShot(100, this, [this] { ui().mmCOMin->viewport()->update(); });
    QTimer::singleShot(400, this, [this] { QTest::keyClick(&form(), Qt::Key_Escape); });
    BoxCatcher boxes;
    StderrCapture err;
    QElapsedTimer t;
    t.start();
    QVERIFY(!connectPort());
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(paints.total() > 0);
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::Cancelled);
    QCOMPARE(boxes.count(), 1);
    QVERIFY2(ui().lbCOM->toolTip().contains(QLatin1String("Esc")),
             qPrintable(ui().lbCOM->toolTip()));
    QVERIFY(ui().btCOMon->isEnabled());
}

// A device lost during a send ends that send, and only that one: a later connect that waits for
// its server waits its time out, instead of giving up at once as if stopped.
void TestRemote::connectAfterLossInSend()
{
    QVERIFY(connectPort());
    com1().fillUntilFull(); // the device stops reading: the line waits byte by byte
    ui().edCOMout->setText(QString(20000, QLatin1Char('L')));
    QTimer::singleShot(300, this, [this] { com1().closeMaster(); });
    BoxCatcher boxes;
    StderrCapture err;
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton); // returns when the send has ended
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));

    SilentServer silent;
    QVERIFY(ports().link(5, QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port())));
    ui().cbCOM->setCurrentIndex(4);
    form().CPDrv->setConnectTimeout(400);
    QElapsedTimer t;
    t.start();
    QVERIFY(!connectPort());
    QVERIFY(form().CPDrv->lastErrorKind() != serial::PortError::Cancelled);
    QVERIFY2(t.elapsed() >= 350, qPrintable(QString::number(t.elapsed())));
}

QTEST_MAIN(TestRemote)
#include "tst_remote.moc"
