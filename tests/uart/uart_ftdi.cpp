// The port component on a USB serial adapter: QEMU's FTDI device on the guest's xHCI, driven by
// ftdi_sio (/dev/ttyUSB0), its cable leading to a PCI 16550 that the test drives raw.
#include "CPDrv.h"
#include "rigdevices.h"

#include <QTest>

class UartFtdi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opens();
};

void UartFtdi::initTestCase()
{
    QString why;
    if (!insideRigGuest(&why))
        QFAIL(qPrintable(why));
}

void UartFtdi::opens()
{
    TCommPortDriver p;
    p.setPortName("/dev/ttyUSB0");
    QVERIFY2(p.OpenPort(), qPrintable(p.lastError()));
}

QTEST_MAIN(UartFtdi)
#include "uart_ftdi.moc"
