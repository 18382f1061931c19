// SPDX-License-Identifier: GPL-3.0-or-later
// Runs on the host beside the rig's QEMU: the guest's 16550s at 0x3E8 (ttyS2) and 0x2E8 (ttyS3)
// are QEMU's own console servers, a Telnet one on 127.0.0.1 and a Unix socket, and the guest
// runs a shell on each. The component connects to them as telnet:// and unix: ports and the
// guest's shell answers a command, through the guest's 8250 driver and the emulated UART.
//
//     consoles_host TELNET_PORT SOCKET_PATH   (waits up to 150 s for the guest's shells)
#include "serial/CPDrv.h"
#include "serial/remote/url.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

QString telnetUrl, socketUrl;

// Connects to url until the guest's shell answers a sum, up to ms; the last reason otherwise.
QString shellAnswers(const QString &url, int ms)
{
    QElapsedTimer t;
    t.start();
    QString why = QStringLiteral("nothing tried");
    int round = 0;
    while (t.elapsed() < ms) {
        TCommPortDriver port;
        port.setPortName(url.toLatin1());
        QByteArray got;
        QObject::connect(&port, &TCommPortDriver::OnReceiveData, &port,
                         [&got](QObject *, const char *data, int size) { got.append(data, size); });
        if (!port.OpenPort()) {
            why = port.lastErrorDetail();
            QTest::qWait(500);
            continue;
        }
        // A new sum each round, so an answer left from an earlier round does not count.
        ++round;
        const QByteArray want = "RIG" + QByteArray::number(6 * 7 + round);
        for (char c : "echo RIG$((6*7+" + QByteArray::number(round) + "))\r")
            if (!port.WriteByte(uchar(c)))
                why = QStringLiteral("the command did not go out");
        if (QTest::qWaitFor([&] { return got.contains(want + "\r\n"); }, 2000))
            return {};
        why = QStringLiteral("the guest's shell did not answer (got \"%1\")")
                  .arg(QString::fromLatin1(got.right(80).toHex(' ')));
        port.ClosePort();
        QTest::qWait(500);
    }
    return why;
}

} // namespace

class ConsolesHost : public QObject
{
    Q_OBJECT
private slots:
    void telnetConsole()
    {
        const QString why = shellAnswers(telnetUrl, 150000);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // QEMU's Telnet server has no COM-port option: an rfc2217 link to it is refused soon.
        TCommPortDriver rfc;
        serial::RemoteUrl url;
        QVERIFY(serial::parseRemoteUrl(telnetUrl, &url));
        rfc.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(url.port).toLatin1());
        QVERIFY(!rfc.OpenPort());
        QCOMPARE(rfc.lastErrorKind(), serial::PortError::NoComPortOption);
    }
    void unixConsole()
    {
        const QString why = shellAnswers(socketUrl, 60000);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: consoles_host TELNET_PORT SOCKET_PATH\n", stderr);
        return 2;
    }
    telnetUrl = QStringLiteral("telnet://127.0.0.1:%1").arg(QString::fromLocal8Bit(argv[1]));
    socketUrl = QStringLiteral("unix:") + QString::fromLocal8Bit(argv[2]);
    ConsolesHost test;
    char *qtArgs[] = {argv[0], nullptr};
    return QTest::qExec(&test, 1, qtArgs);
}
#include "consoles_host.moc"
