// COM names to devices: the ports folder, the default ttyS mapping and absolute paths.
#include "comnames.h"
#include "ptypair.h"

#include <QDir>
#include <QTest>

class TestComNames : public QObject
{
    Q_OBJECT
private slots:
    void namesForIndices();
    void comNumbers_data();
    void comNumbers();
    void portsFolderFromEnvironment();
    void mapping();
};

void TestComNames::namesForIndices()
{
    QCOMPARE(portNameForIndex(0), QByteArray("\\\\.\\COM1"));
    QCOMPARE(portNameForIndex(15), QByteArray("\\\\.\\COM16"));
}

void TestComNames::comNumbers_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("n");
    QTest::newRow("\\\\.\\COM1") << QByteArray("\\\\.\\COM1") << 1;
    QTest::newRow("\\\\.\\COM16") << QByteArray("\\\\.\\COM16") << 16;
    QTest::newRow("COM3 bare") << QByteArray("COM3") << 3;
    QTest::newRow("lower case") << QByteArray("\\\\.\\com7") << 7;
    QTest::newRow("COM0") << QByteArray("\\\\.\\COM0") << 0;
    QTest::newRow("leading zero") << QByteArray("COM01") << 0;
    QTest::newRow("no number") << QByteArray("\\\\.\\COM") << 0;
    QTest::newRow("trailing junk") << QByteArray("COM1x") << 0;
    QTest::newRow("too long") << QByteArray("COM12345") << 0;
    QTest::newRow("other device") << QByteArray("\\\\.\\LPT1") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestComNames::comNumbers()
{
    QFETCH(QByteArray, name);
    QFETCH(int, n);
    QCOMPARE(comNumber(name), n);
}

void TestComNames::portsFolderFromEnvironment()
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QString fallback = QDir::homePath() + QStringLiteral("/.config/comterm/ports");

    qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
    QCOMPARE(portsFolder(), QStringLiteral("/tmp/cfg/comterm/ports"));
    qputenv("XDG_CONFIG_HOME", "");
    QCOMPARE(portsFolder(), fallback);
    qputenv("XDG_CONFIG_HOME", "relative/dir"); // not absolute: ignored as the XDG rules say
    QCOMPARE(portsFolder(), fallback);
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(portsFolder(), fallback);

    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
}

void TestComNames::mapping()
{
    ScopedPortsFolder ports;
    QVERIFY(ports.isValid());
    QCOMPARE(portsFolder(), ports.folder());
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));

    QVERIFY(ports.link(3, pty.slavePath()));
    QCOMPARE(deviceForPortName("\\\\.\\COM3"), pty.slavePath());
    // Without an entry: the ttyS device, computed only (tests never open one).
    QCOMPARE(deviceForPortName("\\\\.\\COM1"), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(deviceForPortName("\\\\.\\COM16"), QStringLiteral("/dev/ttyS15"));
    // A link to a device that is gone still names that device, so the error can say which.
    QVERIFY(ports.link(4, QStringLiteral("/dev/nonexistent-serial")));
    QCOMPARE(deviceForPortName("COM4"), QStringLiteral("/dev/nonexistent-serial"));
    // A relative link is read from the ports folder.
    QVERIFY(ports.link(5, QStringLiteral("../COM-target")));
    QCOMPARE(deviceForPortName("COM5"), ports.configHome() + QStringLiteral("/comterm/COM-target"));

    QCOMPARE(deviceForPortName("/dev/pts/77"), QStringLiteral("/dev/pts/77"));
    QCOMPARE(deviceForPortName(pty.slavePath().toLocal8Bit()), pty.slavePath());
    QCOMPARE(deviceForPortName("ttyUSB0"), QString());
    QCOMPARE(deviceForPortName("\\\\.\\COM0"), QString());
}

QTEST_APPLESS_MAIN(TestComNames)
#include "tst_comnames.moc"
