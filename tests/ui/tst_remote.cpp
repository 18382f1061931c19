// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a port of another machine: COM5 linked to a private ser2net on 127.0.0.1 (a
// pseudo-terminal behind it) behaves as a local port does, through connect, exchange, a
// server that goes away and comes back, a connect given up with Esc and links with a typo in them;
// over TLS, what it says of the server's certificate, checked or refused.
#include "console/portwait.h"
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/hostileserver.h"
#include "tests/common/netservers.h"
#include "tests/common/paintcounter.h"
#include "tests/common/stderrcapture.h"
#include "tests/common/tlsfiles.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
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
    void initTestCase();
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
    void whatAPortCannotSet_data();
    void whatAPortCannotSet();
    void pressDuringAConnect_data();
    void pressDuringAConnect();
    void pressAsAConnectEnds();
    void unconfirmedPurgeIsTold();
    void encryptedPortTellsWhoseCertificate();
    void refusedCertificateIsShown();

private:
    TlsFiles tls_;
};

void TestRemote::initTestCase()
{
    const QStringList here{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
    QVERIFY(tls_.make("ca", "Comterm Test CA", {}, -1, 3650, {}, true));
    QVERIFY(tls_.make("server", "lab-pi", here, -1, 365, "ca"));
    QVERIFY(tls_.make("stranger", "lab-pi", here, -1, 365));
}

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

// A link with a typo is told as such, with the forms that work, however it looks: never as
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
        << "ssh://lab-pi:22"
        << "схема «ssh://» не поддерживается" << QByteArray("ssh is no scheme");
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
                 tip.contains(QStringLiteral("rfc2217://ИМЯ:ПОРТ, telnet://ИМЯ:ПОРТ или "
                                             "tcp://ИМЯ:ПОРТ, а за сокетом — unix:ПУТЬ")) &&
                 !tip.contains(QStringLiteral("подключите")),
             qPrintable(tip));
    QVERIFY2(err.text().startsWith("comterm: \\\\.\\COM5: \"" + target.toUtf8() + '"') &&
                 err.text().contains(why),
             err.text().constData());
    // The COM item says the same.
    QCOMPARE(ui().cbCOM->itemData(4, Qt::ToolTipRole).toString(),
             target + QLatin1Char('\n') + tip.section(QLatin1Char('\n'), 1));
}

void TestRemote::encryptedPortTellsWhoseCertificate()
{
    Ser2net server;
    QVERIFY2(
        server.start(
            Ser2net::Rfc2217, com2().slavePath(), 0,
            QStringLiteral("key=%1,cert=%2").arg(tls_.path("server.key"), tls_.path("server.crt"))),
        qPrintable(server.error()));
    const QString fingerprint = tls_.fingerprint("server");
    QVERIFY(ports().link(5, server.url() + "#sha256=" + fingerprint));
    ui().cbCOM->setCurrentIndex(4);
    QVERIFY(connectPort());
    // The item says how the server is checked; once connected, it and the status say whose
    // certificate was.
    const QString item = ui().cbCOM->itemData(4, Qt::ToolTipRole).toString();
    QCOMPARE(ui().cbCOM->itemData(4, Qt::AccessibleDescriptionRole).toString(), item);
    QVERIFY2(item.contains(QStringLiteral("Соединение зашифровано (TLS)")) &&
                 item.contains(QStringLiteral("по отпечатку SHA-256 из ссылки: ") + fingerprint) &&
                 item.contains(QStringLiteral("Сертификат сервера проверен по отпечатку из "
                                              "ссылки: CN=lab-pi")),
             qPrintable(item));
    const QString status = ui().lbCOM->toolTip();
    QVERIFY2(status.startsWith(QStringLiteral("Соединение зашифровано (TLSv1.")) &&
                 status.contains(QStringLiteral("проверен по отпечатку из ссылки")) &&
                 status.contains(QStringLiteral("CN=lab-pi")) &&
                 status.contains(QStringLiteral("CN=Comterm Test CA")) &&
                 status.contains(fingerprint),
             qPrintable(status));
    ui().edCOMout->setText(QStringLiteral("AT\\0D"));
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(com2().readMaster(3, 3000), QByteArray("AT\r"));
}

void TestRemote::refusedCertificateIsShown()
{
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, com2().slavePath(), 0,
                          QStringLiteral("key=%1,cert=%2")
                              .arg(tls_.path("stranger.key"), tls_.path("stranger.crt"))),
             qPrintable(server.error()));
    QVERIFY(ports().link(5, server.url()));
    ui().cbCOM->setCurrentIndex(4);
    BoxCatcher boxes;
    StderrCapture err;
    QVERIFY(!connectPort());
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Ошибка установки связи"));
    // The fingerprint to check and pin, where the operator reads why.
    const QString tip = ui().lbCOM->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("неизвестным удостоверяющим центром")) &&
                 tip.contains(QStringLiteral("#sha256=") + tls_.fingerprint("stranger")),
             qPrintable(tip));
    QVERIFY2(err.text().contains("is self-signed, not trusted here"), err.text().constData());
}

void TestRemote::whatAPortCannotSet_data()
{
    QTest::addColumn<int>("kind"); // how ser2net serves the port
    QTest::addColumn<int>("as");   // the form of the link
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("linesReach");
    QTest::newRow("rfc2217") << int(Ser2net::Rfc2217) << int(Ser2net::Rfc2217) << QString() << true;
    QTest::newRow("telnet") << int(Ser2net::Telnet) << int(Ser2net::Telnet)
                            << "Скорость, формат и управление потоком задаются на сервере" << false;
    QTest::newRow("telnet:// to a server with the option")
        << int(Ser2net::Rfc2217) << int(Ser2net::Telnet) << "укажите rfc2217://ИМЯ:ПОРТ" << false;
    QTest::newRow("tcp:// to a Telnet server")
        << int(Ser2net::Telnet) << int(Ser2net::Raw)
        << "Сервер говорит по Telnet, а ссылка tcp:// передаёт его команды как данные: для него "
           "подходит telnet://ИМЯ:ПОРТ."
        << false;
}

void TestRemote::whatAPortCannotSet()
{
    // Once connected, the status's tooltip says what this port's form leaves to the server and
    // which form fits it better; the DTR and RTS buttons say when they cannot reach the line.
    QFETCH(int, kind);
    QFETCH(int, as);
    QFETCH(QString, status);
    QFETCH(bool, linesReach);
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Kind(kind), com2().slavePath()), qPrintable(server.error()));
    QVERIFY(ports().link(5, server.url(Ser2net::Kind(as))));
    ui().cbCOM->setCurrentIndex(4);
    QVERIFY(connectPort());
    const QString tip = ui().lbCOM->toolTip();
    QVERIFY2(status.isEmpty() ? tip.isEmpty() : tip.contains(status), qPrintable(tip));
    for (QPushButton *button : {ui().btDTR, ui().btRTS}) {
        const QString hint = button->toolTip();
        QCOMPARE(hint.isEmpty(), linesReach);
        QCOMPARE(button->accessibleDescription(), hint);
        if (!linesReach)
            QVERIFY2(hint.contains(button == ui().btDTR ? QStringLiteral("Линия DTR отсюда "
                                                                         "недоступна")
                                                        : QStringLiteral("Линия RTS")),
                     qPrintable(hint));
    }
    ui().edCOMout->setText(QStringLiteral("AT\\0D"));
    QTest::mouseClick(ui().btOutCOM, Qt::LeftButton);
    QCOMPARE(com2().readMaster(3, 3000), QByteArray("AT\r"));
    disconnectPort();
}

QTEST_MAIN(TestRemote)
void TestRemote::pressDuringAConnect_data()
{
    QTest::addColumn<bool>("accessible"); // through the accessibility bus's press, or a click
    QTest::newRow("accessibility press") << true;
    QTest::newRow("mouse click, held") << false;
}

void TestRemote::pressDuringAConnect()
{
    // «Соединить» pressed again 0.5 s into a connect that fails after 1.5 s (its server answers
    // the settings a byte a second): no second connect, during it or once it has ended.
    HostileServer server(HostileServer::Mode::SlowSettings);
    QVERIFY(ports().link(5, server.url()));
    ui().cbCOM->setCurrentIndex(4);
    form().CPDrv->setConnectTimeout(1500);
    QFETCH(bool, accessible);
    QTimer::singleShot(500, this, [this, accessible] {
        if (!accessible) {
            QTest::mouseClick(ui().btCOMon, Qt::LeftButton);
            return;
        }
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(ui().btCOMon);
        if (button && button->actionInterface())
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    });
    BoxCatcher boxes;
    StderrCapture err;
    QElapsedTimer t;
    t.start();
    QVERIFY(!connectPort());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::NoAnswer);
    // Whatever was held or queued has had its turn.
    QTest::qWait(500);
    QVERIFY2(t.elapsed() < 2800, qPrintable(QStringLiteral("took %1 ms").arg(t.elapsed())));
    QCOMPARE(server.accepted(), 1);
    QCOMPARE(boxes.count(), 1);
    QVERIFY(!form().CPDrv->IsOpen());
    // Refused only while the connect ran: a press now connects again.
    QVERIFY(!connectPort());
    QTRY_COMPARE(server.accepted(), 2);
}

void TestRemote::pressAsAConnectEnds()
{
    // A press through the accessibility bus clicks 100 ms after it: one made 50 ms before Esc
    // gives a connect up clicks after the connect, and is refused all the same.
    SilentServer silent;
    QVERIFY(ports().link(5, QStringLiteral("rfc2217://127.0.0.1:%1").arg(silent.port())));
    ui().cbCOM->setCurrentIndex(4);
    QTimer::singleShot(300, this, [this] {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(ui().btCOMon);
        if (button && button->actionInterface())
            button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    });
    QTimer::singleShot(350, this, [this] { QTest::keyClick(&form(), Qt::Key_Escape); });
    BoxCatcher boxes;
    StderrCapture err;
    QVERIFY(!connectPort());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::Cancelled);
    QElapsedTimer t;
    t.start();
    QTest::qWait(300);
    QVERIFY2(t.elapsed() < 1000, "a second connect ran");
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::Cancelled);
    QVERIFY(!ui().btCOMon->isDown());
    // Refused once: the next press connects again.
    form().CPDrv->setConnectTimeout(200);
    QVERIFY(!connectPort());
    QCOMPARE(form().CPDrv->lastErrorKind(), serial::PortError::NoAnswer);
    QCOMPARE(boxes.count(), 1);
}

void TestRemote::unconfirmedPurgeIsTold()
{
    // A server that never answers the purge: connected after a short wait, and the status
    // tooltip says the purge was not confirmed, standard error too.
    HostileServer server(HostileServer::Mode::NoPurgeAnswer);
    QVERIFY(ports().link(5, server.url()));
    ui().cbCOM->setCurrentIndex(4);
    StderrCapture err;
    QVERIFY(connectPort());
    const QString tip = ui().lbCOM->toolTip();
    QVERIFY2(tip.contains(QStringLiteral("не подтвердил очистку")), qPrintable(tip));
    QVERIFY2(err.text().startsWith("comterm: \\\\.\\COM5: ") &&
                 err.text().contains("did not confirm the purge"),
             err.text().constData());
    QTRY_VERIFY(logText().endsWith(QLatin1String("AFTER")));
    QVERIFY(!logText().contains(QLatin1String("STALE")));
    disconnectPort();
}

#include "tst_remote.moc"
