// SPDX-License-Identifier: GPL-3.0-or-later
// Runs on the host beside the rig's QEMU: the guest's 16550s at 0x3E8 (ttyS2) and 0x2E8 (ttyS3)
// are QEMU's own console servers, a Telnet one on 127.0.0.1 and a Unix socket, and the guest
// runs a shell on each. The component connects to them as telnet:// and unix: ports, the
// guest's shell answers a command, and then, its line raw, takes every byte value exactly (and,
// through the socket, echoes them back), through the guest's 8250 driver and the emulated UART.
//
//     consoles_host TELNET_PORT SOCKET_PATH   (waits up to 150 s for the guest's shells)
#include "serial/CPDrv.h"
#include "serial/remote/url.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

QString telnetUrl, socketUrl;

// Every byte value, and the bytes Telnet treats apart: IAC, CR before NUL and LF.
QByteArray everyByte()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b + QByteArray("\r\0\r\n\xff\xff\r", 7);
}

// How the bytes are checked once the shell answered: echoed back by cat on a raw line, or read
// by the guest and written back as hex. QEMU's Telnet server sends a 0xFF of the guest's as it
// is, undoubled, so the byte after it is taken for a Telnet command: through that server the
// guest's bytes come back as hex text.
enum class Check { Echo, Hex };

// Connects to url until the guest's shell answers a sum, up to ms; then every byte value goes
// to the guest on a raw line and is checked as check says. Empty when all went as it should,
// else the reason.
QString shellAnswers(const QString &url, int ms, Check check)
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
        const auto send = [&port](const QByteArray &bytes) {
            for (char c : bytes)
                if (!port.WriteByte(uchar(c)))
                    return false;
            return true;
        };
        // A new sum each round, so an answer left from an earlier round does not count.
        ++round;
        const QByteArray want = "RIG" + QByteArray::number(6 * 7 + round);
        if (!send("echo RIG$((6*7+" + QByteArray::number(round) + "))\r"))
            why = QStringLiteral("the command did not go out");
        if (!QTest::qWaitFor([&] { return got.contains(want + "\r\n"); }, 2000)) {
            why = QStringLiteral("the guest's shell did not answer (got \"%1\")")
                      .arg(QString::fromLatin1(got.right(80).toHex(' ')));
            port.ClosePort();
            QTest::qWait(500);
            continue;
        }
        const QByteArray bytes = everyByte();
        send(check == Check::Echo
                 ? "stty raw -echo; echo READY; exec cat\r"
                 : "stty raw -echo; echo READY; head -c " + QByteArray::number(bytes.size()) +
                       " | od -An -v -tx1; echo DONE\r");
        if (!QTest::qWaitFor([&] { return got.endsWith("READY\n"); }, 3000))
            return QStringLiteral("the guest's line did not turn raw");
        // The shell reads no more once the next command runs: give it a moment.
        QTest::qWait(500);
        got.clear();
        if (!send(bytes))
            return QStringLiteral("a byte did not go out");
        if (check == Check::Echo) {
            if (!QTest::qWaitFor([&] { return got.size() >= bytes.size(); }, 5000) || got != bytes)
                return QStringLiteral("the echo came back as \"%1\"")
                    .arg(QString::fromLatin1(got.toHex(' ')));
            return {};
        }
        // The shell's prompt may follow.
        if (!QTest::qWaitFor([&] { return got.contains("DONE\n"); }, 5000))
            return QStringLiteral("the guest did not read them all (got \"%1\")")
                .arg(QString::fromLatin1(got));
        const QByteArray read =
            QByteArray::fromHex(got.left(got.indexOf("DONE\n")).simplified().replace(' ', ""));
        if (read != bytes)
            return QStringLiteral("the guest read \"%1\"")
                .arg(QString::fromLatin1(read.toHex(' ')));
        return {};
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
        const QString why = shellAnswers(telnetUrl, 150000, Check::Hex);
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
        const QString why = shellAnswers(socketUrl, 60000, Check::Echo);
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
