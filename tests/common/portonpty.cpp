// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/portonpty.h"

#include <QTest>

void useDevice(TCommPortDriver &port, const QString &path)
{
    port.setPort(pnCustom);
    port.setPortName(path.toLocal8Bit());
}

PortOnPty::PortOnPty()
{
    useDevice(port, pty.slavePath());
}

bool PortOnPty::open()
{
    return pty.isValid() && port.OpenPort();
}

QString PortOnPty::why() const
{
    return pty.isValid() ? port.lastErrorDetail() : pty.error();
}

QString everyByteBothWays(TCommPortDriver &port, PtyPair &pty)
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    bytes += QByteArray("\r\0\r\n\xff\xff", 6);
    for (char c : bytes)
        if (!port.WriteByte(uchar(c)))
            return QStringLiteral("WriteByte failed");
    if (const QByteArray out = pty.readMaster(bytes.size(), 5000); out != bytes)
        return QStringLiteral("the device got %1 bytes, not the %2 sent")
            .arg(out.size())
            .arg(bytes.size());
    QByteArray stream, got;
    for (int i = 0; i < 40; ++i)
        stream += bytes;
    int largest = 0;
    const QMetaObject::Connection c =
        QObject::connect(&port, &TCommPortDriver::OnReceiveData, &port,
                         [&got, &largest](QObject *, const char *data, int size) {
                             got.append(data, size);
                             largest = std::max(largest, size);
                         });
    const bool written = pty.writeMaster(stream, 5000);
    (void)QTest::qWaitFor([&] { return got.size() >= stream.size(); }, 5000);
    QObject::disconnect(c);
    if (!written)
        return QStringLiteral("the device could not write");
    if (got != stream)
        return QStringLiteral("%1 bytes received, not the %2 sent, or not the same")
            .arg(got.size())
            .arg(stream.size());
    if (largest > port.InBufSize())
        return QStringLiteral("a chunk of %1 bytes").arg(largest);
    return {};
}

RemoteCom::RemoteCom(const QString &url)
{
    // Without its link COM5 would be this machine's real device: a missing path instead,
    // so the test fails without touching one.
    if (ports.isValid() && ports.link(5, url)) {
        port.setPort(pnCOM5);
    } else {
        port.setPort(pnCustom);
        port.setPortName("/nonexistent/comterm-remote-com5");
    }
    port.setConnectTimeout(1500);
}
