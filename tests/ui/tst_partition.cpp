// SPDX-License-Identifier: GPL-3.0-or-later
// The window on a port of another machine through a network that fails and heals: the test takes
// a network namespace of its own (as root; skipped otherwise), where a private ser2net listens on
// the namespace's loopback, and partitions it by taking that loopback down. The connection is
// lost once TCP keep-alive gives up, the window waits, and connects again once the link is back.
#include "console/portwait.h"
#include "serial/CPDrv.h"
#include "tests/common/boxcatcher.h"
#include "tests/common/netservers.h"
#include "tests/common/windowfixture.h"
#include "ui/Unit1.h"
#include "ui/generatedform.h"

#include <QLabel>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace {

bool ip(const QStringList &args)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), args);
    return ip.waitForFinished(5000) && ip.exitStatus() == QProcess::NormalExit &&
           ip.exitCode() == 0;
}

// The namespace's loopback up or down, with iproute2.
bool loopback(bool up)
{
    return ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
               up ? QStringLiteral("up") : QStringLiteral("down")});
}

} // namespace

class TestPartition : public QObject, public WindowOnPty
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void healsAfterTheLoss();
};

void TestPartition::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("a network namespace of its own takes root");
    // Only this thread's, which makes every socket of the window and starts ser2net.
    QVERIFY2(unshare(CLONE_NEWNET) == 0, std::strerror(errno));
    QVERIFY2(loopback(true), "ip link set lo up failed (iproute2)");
    // ser2net's lookups ask for a configured IPv4 address (AI_ADDRCONFIG), which 127.0.0.1 alone
    // is not.
    QVERIFY(ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("127.0.0.2/8"),
                QStringLiteral("dev"), QStringLiteral("lo")}));
}

void TestPartition::init()
{
    QVERIFY2(start(), qPrintable(startError()));
}

void TestPartition::cleanup()
{
    stop();
    QVERIFY(loopback(true));
}

void TestPartition::healsAfterTheLoss()
{
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, com2().slavePath()), qPrintable(server.error()));
    QVERIFY(ports().link(5, server.url()));
    ui().cbCOM->setCurrentIndex(4);
    QVERIFY(connectPort());
    form().portWait().setBackoff(300, 1000);
    BoxCatcher boxes;
    // A device with nothing more to say: the server's last bytes are through and acknowledged
    // (a delayed acknowledgement goes within 200 ms), so no retransmission of its own can tell
    // it later that we are gone.
    QVERIFY(com2().writeMaster("quiet"));
    QTRY_VERIFY(logText().endsWith(QLatin1String("quiet")));
    QTest::qWait(400);

    QVERIFY(loopback(false));
    // Keep-alive probes the silent connection after 5 s and gives up after 3 missed answers.
    QTRY_VERIFY_WITH_TIMEOUT(form().portWait().waiting(), 20000);
    QVERIFY2(ui().lbCOM->toolTip().contains(QStringLiteral("Соединение с сервером прервано")),
             qPrintable(ui().lbCOM->toolTip()));
    QTRY_VERIFY_WITH_TIMEOUT(form().portWait().tries() >= 2, 5000);
    QVERIFY(!form().CPDrv->IsOpen());
    // Unreachable is the server still away, not a return refused.
    QVERIFY2(!ui().lbCOM->text().contains(QStringLiteral("не открывается")),
             qPrintable(ui().lbCOM->text()));

    QVERIFY(loopback(true));
    // ser2net has not seen the partition and would hold the port for the connection it still
    // has ("Port already in use") until its keep-alive gives up, hours later: the reconnect
    // from the lost connection's own port makes it let go.
    QTRY_VERIFY_WITH_TIMEOUT(form().CPDrv->IsOpen(), 40000);
    QCOMPARE(ui().lbCOM->text(),
             QStringLiteral("Соединение с портом \"\\\\.\\COM5\" восстановлено"));
    QVERIFY(com2().writeMaster("healed"));
    QTRY_VERIFY(logText().endsWith(QLatin1String("healed")));
    // Away longer than a reset: the loss box, once.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).caption, QStringLiteral("Потеря связи"));
}

QTEST_MAIN(TestPartition)
#include "tst_partition.moc"
