// SPDX-License-Identifier: GPL-3.0-or-later
// Remote ports over TLS: against a private ser2net with its ssl accepter (keys and certificates
// made in a temporary folder), and against a hostile TLS server of our own for what ser2net will
// not do. Only 127.0.0.1.
#include "serial/CPDrv.h"
#include "serial/remote/link.h"
#include "tests/common/netservers.h"
#include "tests/common/portonpty.h"
#include "tests/common/ptypair.h"
#include "tests/common/tlsfiles.h"
#include "tests/common/tlsserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>
#include <termios.h>

using serial::PortError;
using serial::PortLink;
using serial::RemoteLink;

Q_DECLARE_METATYPE(PortError)

namespace {

// What the server's ssl accepter is given: its key and certificate.
QString sslOptions(const TlsFiles &files, const QString &name)
{
    return QStringLiteral("key=%1,cert=%2")
        .arg(files.path(name + QStringLiteral(".key")), files.path(name + QStringLiteral(".crt")));
}

// The longest the caller's loop may go without a turn: far below what a wait or a take that holds
// it costs (the connect's whole limit, a flood's whole stream), above a slow machine's slice.
constexpr qint64 loopTurnBoundMs = 300;

// The longest time between two calls of a wait hook, and whether it should give up.
struct HookGaps
{
    std::function<bool()> hook(int giveUpAfterMs = -1)
    {
        clock.start();
        last = 0;
        return [this, giveUpAfterMs] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            return giveUpAfterMs < 0 || now < giveUpAfterMs;
        };
    }
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

// A connect through the link itself, as the component asks it.
std::unique_ptr<RemoteLink> connectLink(const QString &url, PortLink::Failure &failure,
                                        int timeoutMs, std::function<bool()> hook = {},
                                        const QString &folder = {})
{
    PortLink::Request request;
    request.device = url;
    return RemoteLink::open(request, {folder, timeoutMs, std::move(hook)}, failure);
}

} // namespace

class TestRemoteTls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ser2netDataAndSettings_data();
    void ser2netDataAndSettings();
    void ser2netRefusals_data();
    void ser2netRefusals();
    void clientCertificate_data();
    void clientCertificate();
    void qemuMonitorOverTls();
    void lossIsTold();
    void localFilesRefused_data();
    void localFilesRefused();
    void handshakeWaits_data();
    void handshakeWaits();
    void floodIsBounded();

private:
    TlsFiles files_;
};

void TestRemoteTls::initTestCase()
{
    QVERIFY(files_.isValid());
    const QStringList here{QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")};
    QVERIFY(files_.make("ca", "Comterm Test CA", {}, -1, 3650, {}, true));
    QVERIFY(files_.make("server", "lab-pi", here, -1, 365, "ca"));
    QVERIFY(files_.make("expired", "lab-pi", here, -30, -1, "ca"));
    QVERIFY(files_.make("future", "lab-pi", here, 1, 30, "ca"));
    QVERIFY(files_.make("other", "other", {QStringLiteral("DNS:other.example")}, -1, 365, "ca"));
    QVERIFY(files_.make("stranger", "lab-pi", here, -1, 365));
    QVERIFY(files_.make("clientca", "Comterm Client CA", {}, -1, 3650, {}, true));
    QVERIFY(files_.make("client", "operator", {}, -1, 365, "clientca"));
}

void TestRemoteTls::ser2netDataAndSettings_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("suffix"); // after the URL's host and port
    QTest::addColumn<int>("checkedBy");
    const QString ca = QStringLiteral("?ca=") + files_.path("ca.crt");
    const QString pin = files_.fingerprint("server");
    QTest::newRow("rfc2217, CA file")
        << int(Ser2net::Rfc2217) << ca << int(serial::TlsPeer::CaFile);
    QTest::newRow("telnet, CA file") << int(Ser2net::Telnet) << ca << int(serial::TlsPeer::CaFile);
    QTest::newRow("rfc2217, CA file in the ports folder")
        << int(Ser2net::Rfc2217) << "?ca=lab-ca.crt" << int(serial::TlsPeer::CaFile);
    QTest::newRow("rfc2217, pin with colons")
        << int(Ser2net::Rfc2217) << "#sha256=" + pin << int(serial::TlsPeer::Pin);
    QTest::newRow("tcp, pin without colons, lower case")
        << int(Ser2net::Raw) << "#sha256=" + pin.toLower().remove(':') << int(serial::TlsPeer::Pin);
}

void TestRemoteTls::ser2netDataAndSettings()
{
    QFETCH(int, kind);
    QFETCH(QString, suffix);
    QFETCH(int, checkedBy);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Kind(kind), pty.slavePath(), 0, sslOptions(files_, "server")),
             qPrintable(server.error()));
    RemoteCom com(server.url() + suffix);
    com.port.setConnectTimeout(3000);
    QVERIFY(QFile::copy(files_.path("ca.crt"), com.ports.folder() + "/lab-ca.crt"));
    if (kind == Ser2net::Rfc2217) {
        com.port.setBaudRate(br19200);
        com.port.setDataBits(db7BITS);
        com.port.setParity(ptEVEN);
        com.port.setStopBits(sb2BITS);
    }
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));

    const serial::TlsPeer peer = com.port.tlsPeer();
    QCOMPARE(peer.fingerprint, files_.fingerprint("server"));
    QVERIFY2(peer.subject.contains("CN=lab-pi"), qPrintable(peer.subject));
    QVERIFY2(peer.issuer.contains("CN=Comterm Test CA"), qPrintable(peer.issuer));
    QCOMPARE(int(peer.checkedBy), checkedBy);
    QVERIFY2(peer.protocol == "TLSv1.3" || peer.protocol == "TLSv1.2", qPrintable(peer.protocol));
    if (kind == Ser2net::Rfc2217) {
        // The settings went through TLS to ser2net, which set the device.
        termios t{};
        QCOMPARE(tcgetattr(pty.slaveFd(), &t), 0);
        QCOMPARE(int(cfgetospeed(&t)), int(B19200));
        QVERIFY(t.c_cflag & CSTOPB);
    }

    // Every byte value both ways, untranslated, through TLS and Telnet's escaping.
    const QString wrong = everyByteBothWays(com.port, pty);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    com.port.ClosePort();
    QVERIFY(!com.port.IsOpen());
}

void TestRemoteTls::ser2netRefusals_data()
{
    QTest::addColumn<QString>("cert");      // the server's; empty for a server without TLS
    QTest::addColumn<int>("kind");          // of the server
    QTest::addColumn<QString>("suffix");    // after the URL's host and port
    QTest::addColumn<PortError>("refusal"); // None: the connect succeeds
    QTest::addColumn<QString>("detail");
    const QString ca = QStringLiteral("?ca=") + files_.path("ca.crt");
    const int rfc = Ser2net::Rfc2217;
    QTest::newRow("wrong pin") << "server" << rfc << "#sha256=" + files_.fingerprint("stranger")
                               << PortError::CertPinMismatch
                               << "has changed, or someone is in between";
    QTest::newRow("unknown authority, no pin")
        << "stranger" << rfc << QString() << PortError::CertUnknownAuthority
        << "is self-signed, not trusted here (checked against the system's trust store); after "
           "checking the fingerprint another way, pin it (#sha256=" +
               files_.fingerprint("stranger");
    QTest::newRow("self-signed, a CA file given")
        << "stranger" << rfc << ca << PortError::CertUnknownAuthority
        << "checked against the CA file";
    QTest::newRow("signed by a CA the file does not hold")
        << "client" << rfc << ca << PortError::CertUnknownAuthority
        << "is issued by CN=Comterm Client CA,O=Comterm Test Lab, an authority not trusted here";
    QTest::newRow("self-signed, pinned")
        << "stranger" << rfc << "#sha256=" + files_.fingerprint("stranger") << PortError::None
        << QString();
    QTest::newRow("expired") << "expired" << rfc << ca << PortError::CertExpired << "expired on ";
    QTest::newRow("expired, pinned: the dates still count")
        << "expired" << rfc << "#sha256=" + files_.fingerprint("expired") << PortError::CertExpired
        << "expired on ";
    QTest::newRow("not yet valid")
        << "future" << rfc << ca << PortError::CertNotYetValid << "is not valid before ";
    QTest::newRow("another name") << "other" << rfc << ca << PortError::CertWrongName
                                  << "is issued for other.example, not for 127.0.0.1";
    QTest::newRow("another name, pinned")
        << "other" << rfc << "#sha256=" + files_.fingerprint("other") << PortError::None
        << QString();
    QTest::newRow("a Telnet server without TLS")
        << QString() << rfc << ca << PortError::NotTls << "Telnet negotiation";
    QTest::newRow("a raw server without TLS")
        << QString() << int(Ser2net::Raw) << ca << PortError::NotTls << "gave no TLS answer";
}

void TestRemoteTls::ser2netRefusals()
{
    QFETCH(QString, cert);
    QFETCH(int, kind);
    QFETCH(QString, suffix);
    QFETCH(PortError, refusal);
    QFETCH(QString, detail);
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Kind(kind), pty.slavePath(), 0,
                          cert.isEmpty() ? QString() : sslOptions(files_, cert)),
             qPrintable(server.error()));
    const QString scheme = kind == Ser2net::Raw ? "tcp+tls" : "rfc2217+tls";
    TCommPortDriver com;
    com.setPortName(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(scheme)
                        .arg(server.port())
                        .arg(suffix)
                        .toLatin1());
    com.setConnectTimeout(1000);
    const bool opened = com.OpenPort();
    QCOMPARE(com.lastErrorKind(), refusal);
    QCOMPARE(opened, refusal == PortError::None);
    QVERIFY2(com.lastErrorDetail().contains(detail), qPrintable(com.lastErrorDetail()));
    // A refused certificate is shown with what it is, so the operator can check it.
    if (refusal >= PortError::CertExpired)
        QCOMPARE(com.tlsPeer().fingerprint, files_.fingerprint(cert));
}

void TestRemoteTls::clientCertificate_data()
{
    QTest::addColumn<QString>("name"); // of the client's certificate and key; empty for none
    QTest::addColumn<PortError>("refusal");
    QTest::addColumn<QString>("detail");
    QTest::newRow("asked and given") << "client" << PortError::None << QString();
    QTest::newRow("asked, none given")
        << QString() << PortError::TlsFailed
        << "certificate required (the server asks for a client certificate: ?cert=PATH&key=PATH)";
    QTest::newRow("asked, one of an unknown CA given")
        << "stranger" << PortError::TlsFailed << "(the server does not accept our certificate)";
}

void TestRemoteTls::clientCertificate()
{
    QFETCH(QString, name);
    QFETCH(PortError, refusal);
    QFETCH(QString, detail);
    HostileTlsServer server(HostileTlsServer::Mode::ClientAuth, files_, "server");
    QString url = QStringLiteral("tcp+tls://127.0.0.1:%1?ca=%2")
                      .arg(server.port())
                      .arg(files_.path("ca.crt"));
    if (!name.isEmpty())
        url += QStringLiteral("&cert=%1.crt&key=%1.key").arg(name);
    PortLink::Failure failure;
    const auto link = connectLink(url, failure, 2000, {}, files_.path(QString()));
    QCOMPARE(failure.kind, refusal);
    QVERIFY2(failure.why.contains(detail), qPrintable(failure.why));
    if (!link)
        return;
    for (char c : QByteArray("hello"))
        QCOMPARE(link->put(uchar(c)), PortLink::Put::Taken);
    QByteArray echo;
    QVERIFY(QTest::qWaitFor([&] { return link->take(echo, 2048) && echo.size() >= 5; }, 3000));
    QCOMPARE(echo, QByteArray("hello"));
    // The end is told in TLS, not only by the socket's close.
    link->close(PortLink::End::Drained);
    QVERIFY(QTest::qWaitFor([&] { return server.closedByTls(); }, 3000));
}

void TestRemoteTls::qemuMonitorOverTls()
{
    // QEMU's TLS (GnuTLS behind its tls-creds-x509) on its console server, the monitor behind
    // it: the prompt answers through tcp+tls://.
    QTemporaryDir dir;
    for (const auto &[from, to] : {std::pair{"ca.crt", "ca-cert.pem"},
                                   {"server.crt", "server-cert.pem"},
                                   {"server.key", "server-key.pem"}})
        QVERIFY(QFile::copy(files_.path(from), dir.filePath(to)));
    QemuConsole qemu;
    QVERIFY2(qemu.start(QemuConsole::Telnet, dir.path()), qPrintable(qemu.error()));
    TCommPortDriver com;
    com.setPortName(QStringLiteral("tcp+tls://127.0.0.1:%1?ca=%2")
                        .arg(qemu.port())
                        .arg(files_.path("ca.crt"))
                        .toLatin1());
    QByteArray got;
    connect(&com, &TCommPortDriver::OnReceiveData, this,
            [&got](QObject *, const char *data, int size) { got.append(data, size); });
    QVERIFY2(com.OpenPort(), qPrintable(com.lastErrorDetail()));
    QCOMPARE(com.tlsPeer().fingerprint, files_.fingerprint("server"));
    QVERIFY(QTest::qWaitFor([&] { return got.contains("(qemu) "); }, 5000));
    for (char c : QByteArray("info version\r"))
        QVERIFY(com.WriteByte(uchar(c)));
    QVERIFY2(QTest::qWaitFor([&] { return got.count("(qemu) ") >= 2; }, 5000), got.constData());
    com.ClosePort();
}

void TestRemoteTls::lossIsTold()
{
    PtyPair pty;
    Ser2net server;
    QVERIFY2(server.start(Ser2net::Rfc2217, pty.slavePath(), 0, sslOptions(files_, "server")),
             qPrintable(server.error()));
    RemoteCom com(server.url() + "?ca=" + files_.path("ca.crt"));
    QByteArray got;
    int losses = 0;
    connect(&com.port, &TCommPortDriver::OnReceiveData, this,
            [&got](QObject *, const char *data, int size) { got.append(data, size); });
    connect(&com.port, &TCommPortDriver::OnDeviceLost, this, [&losses] { ++losses; });
    QVERIFY2(com.port.OpenPort(), qPrintable(com.port.lastErrorDetail()));
    const QByteArray part(3000, 'a');
    QVERIFY(pty.writeMaster(part));
    QVERIFY(QTest::qWaitFor([&] { return got.size() >= part.size(); }, 5000));
    server.kill();
    QVERIFY(QTest::qWaitFor([&] { return losses > 0; }, 5000));
    QCOMPARE(losses, 1);
    QCOMPARE(got, part);
    QCOMPARE(com.port.lastErrorKind(), PortError::DeviceLost);
}

void TestRemoteTls::localFilesRefused_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("detail");
    const QString cert = files_.path("client.crt");
    const QString open = files_.path("open.key");
    QFile::remove(open);
    QVERIFY(QFile::copy(files_.path("client.key"), open));
    QVERIFY(chmod(QFile::encodeName(open).constData(), 0644) == 0);
    const QString encrypted = files_.path("encrypted.key");
    QVERIFY(files_.writeEncryptedKey("client", encrypted));
    QTest::newRow("key readable by others")
        << QStringLiteral("?cert=%1&key=%2").arg(cert, open) << "may be read by others (mode 0644)";
    QTest::newRow("encrypted key") << QStringLiteral("?cert=%1&key=%2").arg(cert, encrypted)
                                   << "is encrypted: this window asks for no passphrase";
    QTest::newRow("key of another certificate")
        << QStringLiteral("?cert=%1&key=%2").arg(cert, files_.path("server.key"))
        << "does not belong to the certificate";
    QTest::newRow("no such key") << QStringLiteral("?cert=%1&key=/nonexistent/k.pem").arg(cert)
                                 << "cannot be read";
    QTest::newRow("no such CA file")
        << QStringLiteral("?ca=missing.crt")
        << "the CA file /nonexistent-folder/missing.crt cannot be read";
    QTest::newRow("CA file without a certificate")
        << QStringLiteral("?ca=") + files_.path("ca.key") << "holds no certificate";
}

void TestRemoteTls::localFilesRefused()
{
    QFETCH(QString, query);
    QFETCH(QString, detail);
    // Refused before a byte of TLS goes out: the server need not answer at all.
    SilentServer silent;
    PortLink::Failure failure;
    const auto link =
        connectLink(QStringLiteral("rfc2217+tls://127.0.0.1:%1%2").arg(silent.port()).arg(query),
                    failure, 1000, {}, "/nonexistent-folder");
    QVERIFY(!link);
    QCOMPARE(failure.kind, PortError::TlsFileRefused);
    QVERIFY2(failure.why.contains(detail), qPrintable(failure.why));
    // Nothing of a key's content is told.
    QVERIFY(!failure.why.contains("PRIVATE"));
}

void TestRemoteTls::handshakeWaits_data()
{
    QTest::addColumn<int>("mode"); // a hostile server's; -1 a server that never answers
    QTest::addColumn<int>("giveUpAfterMs");
    QTest::addColumn<PortError>("refusal");
    QTest::addColumn<QString>("detail");
    using Mode = HostileTlsServer::Mode;
    QTest::newRow("Esc while the server is silent")
        << -1 << 300 << PortError::Cancelled << "given up during the TLS handshake";
    QTest::newRow("silent to the end") << -1 << -1 << PortError::NotTls << "gave no TLS answer";
    QTest::newRow("stalled mid-handshake")
        << int(Mode::StallMidHandshake) << -1 << PortError::NoAnswer
        << "did not finish the TLS handshake within 1000 ms";
    QTest::newRow("Esc while stalled mid-handshake")
        << int(Mode::StallMidHandshake) << 300 << PortError::Cancelled << "given up";
    QTest::newRow("data records before the handshake ends")
        << int(Mode::DataBeforeHandshake) << -1 << PortError::TlsFailed
        << "the TLS handshake failed: ";
    QTest::newRow("a chain of hundreds of certificates")
        << int(Mode::HugeChain) << -1 << PortError::TlsFailed << "the TLS handshake failed: ";
}

void TestRemoteTls::handshakeWaits()
{
    QFETCH(int, mode);
    QFETCH(int, giveUpAfterMs);
    QFETCH(PortError, refusal);
    QFETCH(QString, detail);
    std::unique_ptr<SilentServer> silent;
    std::unique_ptr<HostileTlsServer> hostile;
    if (mode < 0)
        silent = std::make_unique<SilentServer>();
    else
        hostile =
            std::make_unique<HostileTlsServer>(HostileTlsServer::Mode(mode), files_, "server");
    const int port = silent ? silent->port() : hostile->port();
    HookGaps gaps;
    PortLink::Failure failure;
    QElapsedTimer t;
    t.start();
    const auto link = connectLink(QStringLiteral("tcp+tls://127.0.0.1:%1#sha256=%2")
                                      .arg(port)
                                      .arg(files_.fingerprint("server")),
                                  failure, 1000, gaps.hook(giveUpAfterMs));
    const qint64 took = t.elapsed();
    QVERIFY(!link);
    QCOMPARE(failure.kind, refusal);
    QVERIFY2(failure.why.contains(detail), qPrintable(failure.why));
    // The time limit holds, Esc is seen at once, and the caller's loop turns all along.
    QVERIFY2(took < (giveUpAfterMs > 0 ? giveUpAfterMs + 200 : 1500),
             qPrintable(QString::number(took)));
    QVERIFY2(gaps.longest < loopTurnBoundMs, qPrintable(QString::number(gaps.longest)));
}

void TestRemoteTls::floodIsBounded()
{
    // A server that sends data as fast as TCP takes it: every take is bounded in time and in
    // what it holds, and the stream arrives whole and in order.
    HostileTlsServer server(HostileTlsServer::Mode::Flood, files_, "server");
    PortLink::Failure failure;
    const auto link = connectLink(QStringLiteral("tcp+tls://127.0.0.1:%1?ca=%2")
                                      .arg(server.port())
                                      .arg(files_.path("ca.crt")),
                                  failure, 3000);
    QVERIFY2(link, qPrintable(failure.why));
    QElapsedTimer t;
    t.start();
    qint64 longest = 0;
    std::size_t most = 0;
    long long next = 0;
    bool inOrder = true;
    while (t.elapsed() < 1500) {
        QElapsedTimer one;
        one.start();
        QByteArray in;
        QVERIFY(link->take(in, 2048));
        longest = std::max(longest, one.elapsed());
        most = std::max(most, link->buffered());
        for (char c : in)
            inOrder = inOrder && uchar(c) == uchar(next++ & 0xff);
        if (in.isEmpty())
            QTest::qWait(1);
    }
    QVERIFY(inOrder);
    QVERIFY2(next > 1 << 20, qPrintable(QString::number(next)));
    QVERIFY2(longest < loopTurnBoundMs, qPrintable(QString::number(longest)));
    // At most what a raw port's connect keeps of its first bytes (1 MiB), and a pump's worth.
    QVERIFY2(most <= (std::size_t(1) << 20) + RemoteLink::pumpLimit,
             qPrintable(QString::number(most)));
    link->close(PortLink::End::Drained);
}

QTEST_MAIN(TestRemoteTls)
#include "tst_remotetls.moc"
