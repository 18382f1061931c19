// SPDX-License-Identifier: GPL-3.0-or-later
// COM names to devices: the ports folder, the default ttyS mapping and absolute paths, and the
// numbers that adapters get from their by-id links.
#include "serial/names/comassign.h"
#include "serial/names/comdevice.h"
#include "serial/porttypes.h"
#include "serial/remote/url.h"
#include "serial/tty/ptydetect.h"
#include "serial/view/comitem.h"
#include "serial/view/remoteport.h"
#include "tests/common/ptypair.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using serial::AdapterLink;
using serial::assignComNumbers;
using serial::ComAssignment;
using serial::ComEntry;
using serial::comItemDescription;
using serial::ComMap;
using serial::comNumber;
using serial::deviceForPortName;
using serial::isPtyMultiplexer;
using serial::portNameForIndex;
using serial::portsFolder;
using serial::updateComNumbers;

namespace {

// "3=/by-id/a" or "3=/by-id/a>/dev/ttyUSB0": COM3 leads to the link (and to the device).
QList<ComEntry> entriesFrom(const QStringList &specs)
{
    QList<ComEntry> entries;
    for (const QString &spec : specs) {
        const QString target = spec.section(QLatin1Char('='), 1);
        entries << ComEntry{spec.section(QLatin1Char('='), 0, 0).toInt(),
                            target.section(QLatin1Char('>'), 0, 0),
                            target.section(QLatin1Char('>'), 1)};
    }
    return entries;
}

// "a" or "a>/dev/ttyUSB0": the by-id link /by-id/a, plugged in at that device.
QList<AdapterLink> adaptersFrom(const QStringList &specs)
{
    QList<AdapterLink> adapters;
    for (const QString &spec : specs)
        adapters << AdapterLink{QStringLiteral("/by-id/") + spec.section(QLatin1Char('>'), 0, 0),
                                spec.section(QLatin1Char('>'), 1)};
    return adapters;
}

std::optional<QByteArray> savedVariable(const char *name)
{
    return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
}

// Sets name to value, or unsets it for null.
void setVariable(const char *name, const char *value)
{
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

QStringList manyAdapters(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("usb-Maker_Model_%1-if00-port0").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}

// What a link says, exactly; empty for no link.
QString readLink(const QString &path)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
}

// The folders an adapter test works in: a ports folder and a by-id folder of its own.
struct AdapterFolders
{
    ScopedPortsFolder ports;
    ScopedFolderVariable byId{"COMTERM_SERIAL_BY_ID"};
    bool isValid() const { return ports.isValid() && byId.isValid(); }
    QString comLink(int n) const
    {
        return readLink(ports.folder() + QStringLiteral("/COM%1").arg(n));
    }
    QString adapterLink(const QString &name) const { return byId.path() + QLatin1Char('/') + name; }
};

// Counts the warnings of the code under test while it lives.
class WarningCounter
{
public:
    WarningCounter() : previous_(qInstallMessageHandler(&WarningCounter::handle)) { count = 0; }
    ~WarningCounter() { qInstallMessageHandler(previous_); }
    static inline int count = 0;
    static inline QString last;

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg) {
            ++count;
            last = text;
        }
    }
    QtMessageHandler previous_;
};

} // namespace

class TestComNames : public QObject
{
    Q_OBJECT
private slots:
    void namesForIndices();
    void comNumbers_data();
    void comNumbers();
    void portsFolderFromEnvironment();
    void mapping();
    void assignment_data();
    void assignment();
    void numbersWrittenAsLinks();
    void unpluggedAdapterKeepsItsNumber();
    void noNumberLeft();
    void onlyDevicesAreAdapters();
    void readOnlyPortsFolder();
    void remoteEntries();
    void mistypedUrls_data();
    void mistypedUrls();
    void ptyMultiplexer_data();
    void ptyMultiplexer();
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
    const std::optional<QByteArray> savedConfig = savedVariable("XDG_CONFIG_HOME");
    const std::optional<QByteArray> savedHome = savedVariable("HOME");
    const passwd *user = getpwuid(getuid());
    QVERIFY(user && user->pw_dir);
    const QString fromDatabase =
        QDir::cleanPath(QFile::decodeName(user->pw_dir)) + QStringLiteral("/.config/comterm/ports");

    // Each as the variables stand: XDG_CONFIG_HOME, HOME (null for unset) and the folder.
    const struct
    {
        const char *config, *home;
        QString folder;
    } cases[] = {
        {"/tmp/cfg", "/tmp/h", QStringLiteral("/tmp/cfg/comterm/ports")},
        {"", "/tmp/h", QStringLiteral("/tmp/h/.config/comterm/ports")},
        // Not absolute: ignored, as the XDG rules say.
        {"relative/dir", "/tmp/h/", QStringLiteral("/tmp/h/.config/comterm/ports")},
        {nullptr, "/tmp/h", QStringLiteral("/tmp/h/.config/comterm/ports")},
        // No usable HOME: the password database's, never "/" (a root run would make /.config).
        {nullptr, nullptr, fromDatabase},
        {nullptr, "", fromDatabase},
        {"", "relative/home", fromDatabase},
    };
    QStringList got, wanted;
    for (const auto &c : cases) {
        setVariable("XDG_CONFIG_HOME", c.config);
        setVariable("HOME", c.home);
        got << portsFolder();
        wanted << c.folder;
    }
    // Restored before the check, so a failure cannot send later tests elsewhere.
    setVariable("XDG_CONFIG_HOME", savedConfig ? savedConfig->constData() : nullptr);
    setVariable("HOME", savedHome ? savedHome->constData() : nullptr);
    QCOMPARE(got, wanted);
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

void TestComNames::assignment_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("adapters");
    QTest::addColumn<QStringList>("added"); // "4=a": COM4 -> /by-id/a
    QTest::addColumn<QStringList>("unnumbered");

    QTest::newRow("first seen, in order, from COM3")
        << QStringList{} << QStringList{"a", "b", "c"} << QStringList{"3=a", "4=b", "5=c"}
        << QStringList{};
    QTest::newRow("user's links keep their numbers, the gaps are used")
        << QStringList{"3=/dev/ttyS7", "5=/by-id/b", "6=/elsewhere"} << QStringList{"a", "b", "c"}
        << QStringList{"4=a", "7=c"} << QStringList{};
    QTest::newRow("COM1 and COM2 are never given, but a user's link there counts")
        << QStringList{"1=/by-id/a"} << QStringList{"a", "b"} << QStringList{"3=b"}
        << QStringList{};
    QTest::newRow("an unplugged adapter's entry stays taken")
        << QStringList{"3=/by-id/gone"} << QStringList{"a"} << QStringList{"4=a"} << QStringList{};
    QTest::newRow("a replugged adapter gets nothing new")
        << QStringList{"3=/by-id/a", "4=/by-id/b"} << QStringList{"b>/dev/ttyUSB1", "a"}
        << QStringList{} << QStringList{};
    QTest::newRow("a user's link by the kernel name numbers that adapter")
        << QStringList{"9=/dev/ttyUSB0>/dev/ttyUSB0"} << QStringList{"a>/dev/ttyUSB0", "b"}
        << QStringList{"3=b"} << QStringList{};
    QTest::newRow("two names of one device share one number")
        << QStringList{} << QStringList{"a>/dev/ttyACM0", "b>/dev/ttyACM0"} << QStringList{"3=a"}
        << QStringList{};
    QTest::newRow("an entry that is no link still takes its number")
        << QStringList{"3=/home/u/.config/comterm/ports/COM3"} << QStringList{"a"}
        << QStringList{"4=a"} << QStringList{};

    QStringList fourteen;
    for (int n = 3; n <= 16; ++n)
        fourteen << QStringLiteral("%1=%2").arg(n).arg(manyAdapters(15).at(n - 3));
    QTest::newRow("the fifteenth adapter has no number left")
        << QStringList{} << manyAdapters(15) << fourteen
        << QStringList{QStringLiteral("/by-id/") + manyAdapters(15).last()};
    QTest::newRow("all numbers taken by the user")
        << QStringList{"3=/x",  "4=/x",  "5=/x",  "6=/x",  "7=/x",  "8=/x",  "9=/x",
                       "10=/x", "11=/x", "12=/x", "13=/x", "14=/x", "15=/x", "16=/x"}
        << QStringList{"a", "b"} << QStringList{} << QStringList{"/by-id/a", "/by-id/b"};
}

void TestComNames::assignment()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, adapters);
    QFETCH(QStringList, added);
    QFETCH(QStringList, unnumbered);

    const ComAssignment got = assignComNumbers(entriesFrom(entries), adaptersFrom(adapters));
    QStringList gotAdded;
    for (const ComEntry &e : got.added)
        gotAdded << QStringLiteral("%1=%2").arg(e.com).arg(e.target.section(QLatin1Char('/'), -1));
    QCOMPARE(gotAdded, added);
    QCOMPARE(got.unnumbered, unnumbered);
}

void TestComNames::numbersWrittenAsLinks()
{
    AdapterFolders f;
    QVERIFY(f.isValid());
    PtyPair first, second;
    QVERIFY(first.isValid() && second.isValid());
    const QString a = QStringLiteral("usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    const QString b = QStringLiteral("usb-Prolific_PL2303-if00-port0");
    QVERIFY(f.byId.link(b, second.slavePath()));
    QVERIFY(f.byId.link(a, first.slavePath()));
    QVERIFY(f.ports.link(3, QStringLiteral("/dev/ttyS9"))); // the user's own

    ComMap map = updateComNumbers();
    // By name, so the order does not depend on the folder's.
    QCOMPARE(f.comLink(4), f.adapterLink(a));
    QCOMPARE(f.comLink(5), f.adapterLink(b));
    QCOMPARE(f.comLink(3), QStringLiteral("/dev/ttyS9"));
    QCOMPARE(deviceForPortName("\\\\.\\COM4"), f.adapterLink(a));
    QCOMPARE(map.items.at(3).device, first.slavePath());

    const QStringList com4 = comItemDescription(map, 3).split(QLatin1Char('\n'));
    QCOMPARE(com4.value(0), first.slavePath());
    QVERIFY2(com4.contains(QStringLiteral("Адаптер ") + a), qPrintable(com4.join('|')));
    QVERIFY(com4.contains(QStringLiteral("Подключён")));

    // Once numbered, nothing changes, and a user who relinks a number keeps the change.
    QVERIFY(f.ports.link(5, QStringLiteral("/dev/ttyS8")));
    updateComNumbers();
    QCOMPARE(f.comLink(4), f.adapterLink(a));
    QCOMPARE(f.comLink(5), QStringLiteral("/dev/ttyS8"));
    QCOMPARE(f.comLink(6), f.adapterLink(b)); // seen anew, so numbered anew
    QCOMPARE(f.comLink(7), QString());
}

void TestComNames::unpluggedAdapterKeepsItsNumber()
{
    AdapterFolders f;
    QVERIFY(f.isValid());
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->isValid());
    const QString a = QStringLiteral("usb-Silicon_Labs_CP2102-if00-port0");
    QVERIFY(f.byId.link(a, pty->slavePath()));
    updateComNumbers();
    QCOMPARE(f.comLink(3), f.adapterLink(a));

    // udev removes the by-id link when the adapter goes; another one comes meanwhile.
    f.byId.unlink(a);
    pty.reset();
    QVERIFY(f.byId.link(QStringLiteral("usb-Other-if00"), QStringLiteral("/dev/null")));
    ComMap map = updateComNumbers();
    QCOMPARE(f.comLink(3), f.adapterLink(a));
    QCOMPARE(f.comLink(4), f.adapterLink(QStringLiteral("usb-Other-if00")));
    const QStringList com3 = comItemDescription(map, 2).split(QLatin1Char('\n'));
    QCOMPARE(com3.value(0), f.adapterLink(a));
    QVERIFY2(com3.contains(QStringLiteral("Адаптер ") + a), qPrintable(com3.join('|')));
    QVERIFY(com3.contains(QStringLiteral("Не подключён")));

    // Plugged in again, at whatever device: the same number.
    PtyPair again;
    QVERIFY(f.byId.link(a, again.slavePath()));
    map = updateComNumbers();
    QCOMPARE(f.comLink(3), f.adapterLink(a));
    QCOMPARE(f.comLink(5), QString());
    QCOMPARE(map.items.at(2).device, again.slavePath());
}

void TestComNames::noNumberLeft()
{
    AdapterFolders f;
    QVERIFY(f.isValid());
    const QStringList names = manyAdapters(20);
    std::vector<std::unique_ptr<PtyPair>> devices;
    for (const QString &name : names) {
        devices.push_back(std::make_unique<PtyPair>());
        QVERIFY(devices.back()->isValid() && f.byId.link(name, devices.back()->slavePath()));
    }

    const ComMap map = updateComNumbers();
    for (int n = 3; n <= 16; ++n)
        QCOMPARE(f.comLink(n), f.adapterLink(names.at(n - 3)));
    QCOMPARE(map.unnumbered, names.mid(14));
    // A few of them by name and how many: the tooltip does not grow with the adapters.
    const QStringList com16 = comItemDescription(map, 15).split(QLatin1Char('\n'));
    QCOMPARE(com16.last(), QStringLiteral("Номера COM3–COM16 заняты, без номера остались (6): ") +
                               names.mid(14, 3).join(QStringLiteral(", ")) +
                               QStringLiteral(" и ещё 3"));
    QVERIFY(!comItemDescription(map, 14).contains(names.last()));
}

void TestComNames::onlyDevicesAreAdapters()
{
    AdapterFolders f;
    QVERIFY(f.isValid());
    PtyPair device, other;
    QVERIFY(device.isValid() && other.isValid());
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("folder"))));
    QFile file(elsewhere.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(f.byId.link(QStringLiteral("usb-a-dangling"), elsewhere.filePath("gone")));
    QVERIFY(f.byId.link(QStringLiteral("usb-b-file"), file.fileName()));
    QVERIFY(f.byId.link(QStringLiteral("usb-c-folder"), elsewhere.filePath("folder")));
    const QByteArray notUtf8 = QFile::encodeName(f.byId.path()) + "/usb-d-Maker\xff-if00";
    QCOMPARE(::symlink(QFile::encodeName(other.slavePath()).constData(), notUtf8.constData()), 0);
    // Qt cannot name it to remove it with the folder.
    const auto removeNotUtf8 = qScopeGuard([&notUtf8] { ::unlink(notUtf8.constData()); });
    QVERIFY(f.byId.link(QStringLiteral("usb-e-device"), device.slavePath()));

    WarningCounter warnings;
    ComMap map = updateComNumbers();
    QCOMPARE(f.comLink(3), f.adapterLink(QStringLiteral("usb-e-device")));
    QCOMPARE(f.comLink(4), QString());
    QCOMPARE(warnings.count, 1);
    QVERIFY2(warnings.last.contains(QLatin1String("usb-d-Maker\\xff-if00")),
             qPrintable(warnings.last));
    updateComNumbers();
    QCOMPARE(warnings.count, 1); // once
}

void TestComNames::readOnlyPortsFolder()
{
    AdapterFolders f;
    QVERIFY(f.isValid());
    // A file where the folder would go: not even root can write entries into it.
    QDir(f.ports.configHome()).removeRecursively();
    QVERIFY(QDir().mkpath(f.ports.configHome()));
    QFile blocker(f.ports.configHome() + QStringLiteral("/comterm"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString a = QStringLiteral("usb-ro-a"), b = QStringLiteral("usb-ro-b");
    QVERIFY(f.byId.link(a, pty.slavePath()));

    WarningCounter warnings;
    ComMap map = updateComNumbers();
    QCOMPARE(warnings.count, 1);
    QVERIFY2(warnings.last.contains(f.ports.folder()), qPrintable(warnings.last));
    QCOMPARE(deviceForPortName("COM3"), f.adapterLink(a));
    QVERIFY(comItemDescription(map, 2).contains(QStringLiteral("до выхода из программы")));

    // Later adapters are numbered past the ones kept; the warning is not repeated.
    QVERIFY(f.byId.link(b, QStringLiteral("/dev/null")));
    map = updateComNumbers();
    updateComNumbers();
    QCOMPARE(warnings.count, 1);
    QCOMPARE(deviceForPortName("COM3"), f.adapterLink(a));
    QCOMPARE(deviceForPortName("COM4"), f.adapterLink(b));
    QVERIFY(!comItemDescription(map, 0).contains(QStringLiteral("до выхода")));
}

void TestComNames::remoteEntries()
{
    AdapterFolders f;
    QVERIFY(f.isValid());
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString rfc = QStringLiteral("rfc2217://lab-pi:7001");
    const QString raw = QStringLiteral("tcp://[::1]:4001");
    const QString bogus = QStringLiteral("ssh://lab-pi:22");
    const QString plain = QStringLiteral("telnet://lab-pi:23");
    QVERIFY(f.ports.link(3, rfc));
    QVERIFY(f.ports.link(4, raw));
    QVERIFY(f.ports.link(5, bogus));
    QVERIFY(f.ports.link(8, plain));
    // A socket's relative path is relative to the ports folder, as a device link's target is;
    // an absolute one is taken as written.
    QVERIFY(f.ports.link(9, QStringLiteral("unix:vm/serial0.sock")));
    QVERIFY(f.ports.link(10, QStringLiteral("rfc2217+unix:///run/ser2net/board.sock")));
    QVERIFY(f.byId.link(QStringLiteral("usb-FTDI-if00-port0"), pty.slavePath()));

    const ComMap map = updateComNumbers();
    // A URL is taken as written, never resolved against the folder, and never renumbered.
    QCOMPARE(deviceForPortName("\\\\.\\COM3"), rfc);
    QCOMPARE(deviceForPortName("COM4"), raw);
    QCOMPARE(deviceForPortName("COM5"), bogus);
    QCOMPARE(deviceForPortName("COM8"), plain);
    QCOMPARE(deviceForPortName("COM9"),
             QStringLiteral("unix:") + f.ports.folder() + QStringLiteral("/vm/serial0.sock"));
    QCOMPARE(deviceForPortName("COM10"), QStringLiteral("rfc2217+unix:///run/ser2net/board.sock"));
    QCOMPARE(f.comLink(3), rfc);
    QCOMPARE(f.comLink(4), raw);
    QCOMPARE(f.comLink(6), f.adapterLink(QStringLiteral("usb-FTDI-if00-port0")));

    const QStringList com3 = comItemDescription(map, 2).split(QLatin1Char('\n'));
    QCOMPARE(com3.value(0), rfc);
    QVERIFY2(com3.value(1).contains(QStringLiteral("RFC 2217")), qPrintable(com3.join('|')));
    const QStringList com4 = comItemDescription(map, 3).split(QLatin1Char('\n'));
    QCOMPARE(com4.value(0), raw);
    QVERIFY2(com4.value(1).contains(QStringLiteral("не передаёт настроек")),
             qPrintable(com4.join('|')));
    QVERIFY2(comItemDescription(map, 4).contains(QStringLiteral("Неверная ссылка")),
             qPrintable(comItemDescription(map, 4)));
    // Each form says what it sets and what stays on the server.
    QVERIFY2(comItemDescription(map, 7).contains(QStringLiteral("(Telnet): такой порт не передаёт "
                                                                "настроек")),
             qPrintable(comItemDescription(map, 7)));
    QVERIFY2(comItemDescription(map, 8).contains(QStringLiteral("за сокетом")) &&
                 comItemDescription(map, 8).contains(QStringLiteral("не передаёт настроек")),
             qPrintable(comItemDescription(map, 8)));
    QVERIFY2(comItemDescription(map, 9).contains(QStringLiteral("(RFC 2217): настройки")),
             qPrintable(comItemDescription(map, 9)));

    // Paths stay paths, colons and all: udev's by-path names have them.
    for (const char *path : {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                             "../../dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                             "ttyUSB0", "../COM-target"})
        QVERIFY2(serial::portKind(QString::fromLatin1(path)) != serial::PortKind::Remote, path);
}

// A link target meant as a remote port but mistyped: taken as written (never as a path in the
// ports folder), refused, and its item says what is wrong and the two forms that are right.
void TestComNames::mistypedUrls_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason"); // in the Russian text
    QTest::addColumn<QString>("why");    // in the English detail
    const auto row = [](const char *name, const QString &target, const char *reason,
                        const char *why) {
        QTest::newRow(name) << target << QString::fromUtf8(reason) << QString::fromUtf8(why);
    };
    row("no port", "rfc2217://lab-pi", "не указан сетевой порт", "names no port");
    row("colon, no port", "tcp://lab-pi:", "не указан сетевой порт", "names no port");
    row("no host", "tcp://:7000", "не указано имя машины", "names no host");
    row("nothing after the scheme", "rfc2217://", "не указано имя машины", "names no host");
    row("space before the port", "rfc2217://lab-pi :7001", "пробел", "white space");
    row("space after the colon", "tcp://lab-pi: 7001", "пробел", "white space");
    row("unknown scheme", "ssh://lab-pi:22", "схема «ssh://» не поддерживается",
        "ssh is no scheme");
    row("one slash", "rfc2217:/lab-pi:7001", "после «rfc2217:» нужны две косые черты",
        "two slashes");
    row("no slashes", "tcp:lab-pi:7001", "после «tcp:» нужны две косые черты", "two slashes");
    row("no colon", "tcp//lab-pi:7001", "после «tcp:» нужны две косые черты", "two slashes");
    row("unknown scheme, one slash", "ssh:/lab-pi:22", "схема «ssh://»", "no scheme");
    row("telnet, one slash", "telnet:/lab-pi:23", "после «telnet:» нужны две косые черты",
        "two slashes");
    row("socket without its path", "unix:", "после «unix:» не указан путь к сокету",
        "names no socket path");
    row("socket with a host", "rfc2217+unix://vm/serial0.sock", "у сокета нет имени машины",
        "rfc2217+unix:///PATH");
    row("socket path too long", QStringLiteral("unix:/") + QString(107, QLatin1Char('s')),
        "путь к сокету длиной 108 байт", "at most 107");
    row("no scheme", "lab-pi:7001", "не указана схема", "names no scheme");
    row("no scheme, IPv6", "[::1]:7001", "не указана схема", "names no scheme");
    row("port out of range", "tcp://lab-pi:70000", "«70000» — не число от 1 до 65535",
        "1 to 65535");
    row("path after the port", "tcp://lab-pi:80/x", "«80/x»", "1 to 65535");
    row("bad host", "rfc2217://lab_pi!:7001", "«lab_pi!» — не имя машины", "no host name");
    row("IPv6 without brackets", "tcp://::1:7001", "[::1]:ПОРТ", "[ADDRESS]:PORT");
    row("IPv6 without the port", "tcp://[::1]", "[АДРЕС]:ПОРТ", "[ADDRESS]:PORT");
    row("no IPv6 address", "tcp://[fe80::zz]:7001", "«fe80::zz» — не адрес IPv6",
        "no IPv6 address");
    // The address parser would stop at the NUL and take [::1]; no link holds one, and no
    // name may.
    row("NUL in the brackets", QStringLiteral("rfc2217://[::1") + QChar(0) + "junk]:7001",
        "управляющий символ", "control character");
    row("NUL after the port", QStringLiteral("tcp://lab-pi:7001") + QChar(0), "управляющий символ",
        "control character");
}

void TestComNames::mistypedUrls()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QString, why);
    const QString forms =
        QStringLiteral("rfc2217://ИМЯ:ПОРТ, telnet://ИМЯ:ПОРТ или tcp://ИМЯ:ПОРТ, а за сокетом — "
                       "unix:ПУТЬ");
    QVERIFY(serial::portKind(target) == serial::PortKind::Remote);
    QString detail;
    QVERIFY(!serial::parseRemoteUrl(target, nullptr, &detail));
    QVERIFY2(detail.contains(why), qPrintable(detail));
    const QString text = serial::remoteUrlMistake(target);
    QVERIFY2(text.contains(reason) && text.contains(forms), qPrintable(text));
    if (target.contains(QChar(0)))
        return; // no link can hold it

    AdapterFolders f;
    QVERIFY(f.isValid());
    QVERIFY(f.ports.link(5, target));
    QCOMPARE(deviceForPortName("COM5"), target);
    const ComMap map = updateComNumbers();
    QCOMPARE(comItemDescription(map, 4), target + QLatin1Char('\n') + text);
}

void TestComNames::ptyMultiplexer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("multiplexer");
    QTest::newRow("/dev/ptmx") << QStringLiteral("/dev/ptmx") << true;
    QTest::newRow("/dev/pts/ptmx") << QStringLiteral("/dev/pts/ptmx") << true;
    QTest::newRow("a link to it") << QStringLiteral("LINK") << true;
    QTest::newRow("a pty slave") << QStringLiteral("SLAVE") << false;
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << false;
    QTest::newRow("missing") << QStringLiteral("/dev/comterm-test-missing") << false;
}

void TestComNames::ptyMultiplexer()
{
    QFETCH(QString, path);
    QFETCH(bool, multiplexer);
    QTemporaryDir dir;
    PtyPair pty;
    QVERIFY(dir.isValid() && pty.isValid());
    const QString link = dir.filePath(QStringLiteral("COM3"));
    QVERIFY(QFile::link(QStringLiteral("/dev/ptmx"), link));
    if (path == QLatin1String("LINK"))
        path = link;
    else if (path == QLatin1String("SLAVE"))
        path = pty.slavePath();
    QCOMPARE(isPtyMultiplexer(path), multiplexer);
}

QTEST_APPLESS_MAIN(TestComNames)
#include "tst_comnames.moc"
