// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a port of another machine: COM5 linked to a private ser2net on 127.0.0.1 (a
// pseudo-terminal behind it) behaves as a local port does, through connect, exchange, a
// server that goes away and comes back, a connect given up with Esc and links with a typo in them.
#include "console/portwait.h"
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/netservers.h"
#include "tests/common/paintcounter.h"
#include "tests/common/stderrcapture.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

class TestRemote : public QObject, public WindowOnPty
{
    Q_OBJECT
private:
    // COM5 linked to server, a private ser2net in front of COM2's pty, and connected.
    bool connectThroughSer2net(Ser2net &server);

private slots:
    void init();
    void cleanup();

    void exchangeLossAndReconnect();
    void serverBackLater();
    void disconnectEndsTheBackoff_data();
    void disconnectEndsTheBackoff();
    void busyPortIsRefused();
    void escGivesTheConnectUp();
    void connectAfterLossInSend();
    void mistypedLink_data();
    void mistypedLink();
};

void TestRemote::init()
{
    QVERIFY2(start(), qPrintable(startError()));
}

void TestRemote::cleanup()
{
    stop();
}

bool TestRemote::connectThroughSer2net(Ser2net &server)
{
    if (!server.start(Ser2net::Rfc2217, com2().slavePath()) || !ports().link(5, server.url()))
        return false;
    ui().cbCOM->setCurrentIndex(4);
    return connectPort();
}

void TestRemote::exchangeLossAndReconnect()
{
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, com2().slavePath()), qPrintable(server.error()));
    const int port = server.port();
    QVERIFY(ports().link(5, server.url()));
    ui().cbCOM->setCurrentIndex(4);
    QVERIFY(connectPort());
    QVERIFY(!QGuiApplication::overrideCursor()); // the busy pointer went with the wait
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
    // Waited for: the settings as while connected, «Разъединить» the way out.
    QTRY_VERIFY(form().portWait().waiting());
    QVERIFY(!form().CPDrv->IsOpen());
    QVERIFY2(ui().lbCOM->text().startsWith(QStringLiteral("Ожидание порта \"\\\\.\\COM5\" с ")),
             qPrintable(ui().lbCOM->text()));
    QVERIFY(!ui().btCOMon->isEnabled());
    QVERIFY(ui().btCOMoff->isEnabled());
    QVERIFY(logText().endsWith(QLatin1String("OK")));
    // The server is gone, not a device: what to check is the network, the server, a tunnel.
    const QString lost = ui().lbCOM->toolTip();
    QVERIFY2(lost.contains(server.url()) &&
                 lost.contains(QStringLiteral("Соединение с сервером прервано")) &&
                 lost.contains(QStringLiteral("ser2net")) &&
                 !lost.contains(QStringLiteral("подключите")),
             qPrintable(lost));

    // ser2net restarted: connected again by the first try, a second on, with no box.
    Ser2net again;
    QVERIFY2(again.start(Ser2net::Rfc2217, com2().slavePath(), port), qPrintable(again.error()));
    QTRY_VERIFY_WITH_TIMEOUT(form().CPDrv->IsOpen(), 3000);
    QCOMPARE(ui().lbCOM->text(),
             QStringLiteral("Соединение с портом \"\\\\.\\COM5\" восстановлено"));
    QVERIFY(com2().writeMaster("again"));
    QTRY_VERIFY(logText().endsWith(QLatin1String("again")));
    QCOMPARE(boxes.count(), 0);
    const QByteArray errText = err.text();
    QCOMPARE(errText.count('\n'), 2);
    QVERIFY2(errText.contains("closed the connection") &&
                 errText.contains("reconnected to rfc2217://"),
             errText.constData());
}

// A server that stays away: the box once the quick return is over, tries with a backoff, and
// the connection back when the server is.
void TestRemote::serverBackLater()
{
    Ser2net server;
    QVERIFY2(connectThroughSer2net(server), qPrintable(server.error()));
    const int port = server.port();
    form().portWait().setBackoff(200, 800);
    BoxCatcher boxes;
    server.kill();
    QVERIFY(boxes.waitFor(1, 6000));
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
    QCOMPARE(boxes.at(0).text,
             QStringLiteral("Программа потеряла связь\r\nс сервером порта.\r\n"
                            "Проверьте сеть и сервер: программа соединится сама,\r\n"
                            "как только сервер ответит.\r\n"
                            "«Разъединить» прекращает ожидание."));
    QVERIFY(form().portWait().tries() >= 3);
    // Refused connections are the server still away, not a return refused.
    QVERIFY2(!ui().lbCOM->text().contains(QStringLiteral("не открывается")),
             qPrintable(ui().lbCOM->text()));
    QVERIFY2(ui().lbCOM->toolTip().contains(QStringLiteral("отказала в соединении")),
             qPrintable(ui().lbCOM->toolTip()));
    Ser2net again;
    QVERIFY2(again.start(Ser2net::Rfc2217, com2().slavePath(), port), qPrintable(again.error()));
    QTRY_VERIFY_WITH_TIMEOUT(form().CPDrv->IsOpen(), 3000);
    QVERIFY(com2().writeMaster("later"));
    QTRY_VERIFY(logText().endsWith(QLatin1String("later")));
    QCOMPARE(boxes.count(), 1);
}

void TestRemote::disconnectEndsTheBackoff_data()
{
    QTest::addColumn<bool>("duringTry");
    QTest::newRow("between tries") << false;
    QTest::newRow("while a try waits for an answer") << true;
}

// «Разъединить» ends the wait at once, a try under way included, and nothing more is tried: the
// server's accept count stays as it was.
void TestRemote::disconnectEndsTheBackoff()
{
    QFETCH(bool, duringTry);
    Ser2net server;
    QVERIFY2(connectThroughSer2net(server), qPrintable(server.error()));
    const int port = server.port();
    form().portWait().setBackoff(300, 600);
    BoxCatcher boxes;
    server.kill();
    QTRY_VERIFY(form().portWait().waiting());

    std::unique_ptr<CountingServer> counting;
    QElapsedTimer clicked;
    if (duringTry) {
        // A host that takes the connection and never answers: the try waits up to 3 s.
        counting = std::make_unique<CountingServer>(port);
        QVERIFY(counting->isListening());
        // The try runs inside the event loop, so the click comes from a timer there too.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (counting->accepted() == 1 && !clicked.isValid()) {
                QTest::qWait(200);
                clicked.start();
                QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
            }
        });
        watch.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!form().portWait().waiting(), 5000);
        watch.stop();
        QVERIFY(clicked.isValid());
        QVERIFY2(clicked.elapsed() < 500, qPrintable(QString::number(clicked.elapsed())));
    } else {
        QTRY_VERIFY(form().portWait().tries() >= 1);
        counting = std::make_unique<CountingServer>(port);
        QVERIFY(counting->isListening());
        QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);
        QVERIFY(!form().portWait().waiting());
    }
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Нет соединения"));
    QVERIFY(ui().btCOMon->isEnabled());
    QVERIFY(!ui().btCOMoff->isEnabled());
    const int before = counting->accepted();
    QTest::qWait(console::PortWait::quickReturnMs + 300);
    QCOMPARE(counting->accepted(), before);
    QVERIFY(!form().CPDrv->IsOpen());
    QVERIFY2(boxes.count() == 0,
             boxes.count() ? qPrintable(boxes.at(0).caption + boxes.at(0).text) : "");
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
    // The box comes after the wait: no busy pointer over it.
    bool busyOverTheBox = true;
    connect(&boxes, &BoxCatcher::caught, this,
            [&busyOverTheBox] { busyOverTheBox = QGuiApplication::overrideCursor(); });
    StderrCapture err;
    QVERIFY(!connectPort());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка установки связи"));
    QVERIFY(!busyOverTheBox);
    QVERIFY(!QGuiApplication::overrideCursor());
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
    // While the connect waits the window repaints under the busy pointer, and Esc gives up.
    Qt::CursorShape during = Qt::ArrowCursor;
    QTimer::singleShot(100, this, [this, &during] {
        ui().mmCOMin->viewport()->update();
        if (const QCursor *cursor = QGuiApplication::overrideCursor())
            during = cursor->shape();
    });
    QTimer::singleShot(400, this, [this] { QTest::keyClick(&form(), Qt::Key_Escape); });
    BoxCatcher boxes;
    StderrCapture err;
    QElapsedTimer t;
    t.start();
    QVERIFY(!connectPort());
    QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(paints.total() > 0);
    QCOMPARE(during, Qt::BusyCursor);
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::Cancelled);
    // The operator's own choice: no failure box, and the status says the connect was given up.
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(ui().lbCOM->text(), QStringLiteral("Нет соединения"));
    const QString tip = ui().lbCOM->toolTip();
    QVERIFY2(tip.startsWith(QStringLiteral("Соединение с портом \"\\\\.\\COM5\" (rfc2217://"
                                           "127.0.0.1:%1) прервано клавишей Esc.")
                                .arg(silent.port())),
             qPrintable(tip));
    QCOMPARE(err.text().count('\n'), 1);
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
    QVERIFY(form().portWait().waiting());
    QCOMPARE(boxes.count(), 0); // the box waits for the quick return's end
    QTest::mouseClick(ui().btCOMoff, Qt::LeftButton);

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

// A link with a typo is told as such, with the two forms that work, however it looks: never as
// a device to plug in. Each is refused before anything goes out.
void TestRemote::mistypedLink_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason"); // in the status tooltip
    QTest::addColumn<QByteArray>("why"); // on standard error
    QTest::newRow("no port") << "rfc2217://lab-pi"
                             << "не указан сетевой порт" << QByteArray("names no port");
    QTest::newRow("no host") << "tcp://:7000"
                             << "не указано имя машины" << QByteArray("names no host");
    QTest::newRow("space before the port") << "rfc2217://lab-pi :7001"
                                           << "в ней пробел" << QByteArray("white space");
    QTest::newRow("unknown scheme")
        << "telnet://lab-pi:23"
        << "схема «telnet://» не поддерживается" << QByteArray("telnet is no scheme");
    QTest::newRow("one slash") << "rfc2217:/lab-pi:7001"
                               << "после «rfc2217:» нужны две косые черты"
                               << QByteArray("two slashes");
    QTest::newRow("no scheme") << "lab-pi:7001"
                               << "не указана схема" << QByteArray("names no scheme");
}

void TestRemote::mistypedLink()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QByteArray, why);
    QVERIFY(ports().link(5, target));
    ui().cbCOM->setCurrentIndex(4);
    BoxCatcher boxes;
    StderrCapture err;
    QVERIFY(!connectPort());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::BadName);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка установки связи"));
    const QString tip = ui().lbCOM->toolTip();
    QCOMPARE(tip.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Не удалось соединиться с портом \"\\\\.\\COM5\" (%1).").arg(target));
    QVERIFY2(tip.contains(QStringLiteral("Неверная ссылка: ") + reason) &&
                 tip.contains(QStringLiteral("rfc2217://ИМЯ:ПОРТ или tcp://ИМЯ:ПОРТ")) &&
                 !tip.contains(QStringLiteral("подключите")),
             qPrintable(tip));
    QVERIFY2(err.text().startsWith("comterm: \\\\.\\COM5: \"" + target.toUtf8() + '"') &&
                 err.text().contains(why),
             err.text().constData());
    // The COM item says the same.
    QCOMPARE(ui().cbCOM->itemData(4, Qt::ToolTipRole).toString(),
             target + QLatin1Char('\n') + tip.section(QLatin1Char('\n'), 1));
}

QTEST_MAIN(TestRemote)
#include "tst_remote.moc"
