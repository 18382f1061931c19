// SPDX-License-Identifier: GPL-3.0-or-later
// COM numbers of USB adapters that only their USB port tells apart: boards without a serial
// number share one by-id name, of which udev keeps a single link.
#include "serial/names/comassign.h"
#include "serial/names/comdevice.h"
#include "serial/view/comitem.h"
#include "tests/common/ptypair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using serial::AdapterLink;
using serial::ComEntry;
using serial::SerialNumber;

Q_DECLARE_METATYPE(ComEntry)
Q_DECLARE_METATYPE(SerialNumber)

namespace {

// A kind of board: its by-id name and the serial number its USB device reports (none for null).
struct Kind
{
    QString byId;
    const char *serial;
};

const std::map<QString, Kind> &kinds()
{
    static const std::map<QString, Kind> known{
        {QStringLiteral("ch340"), {QStringLiteral("usb-1a86_USB2.0-Serial-if00-port0"), nullptr}},
        {QStringLiteral("ftdi"),
         {QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), "A50285BI"}},
        // Many CP2102 boards leave the factory with the same serial number.
        {QStringLiteral("cp2102"),
         {QStringLiteral("usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"),
          "0001"}},
    };
    return known;
}

// The boards of the cases and their kinds; sysfs shows nothing of x.
QString kindOf(const QString &board)
{
    static const std::map<QString, QString> boards{
        {QStringLiteral("a"), QStringLiteral("ch340")},
        {QStringLiteral("b"), QStringLiteral("ch340")},
        {QStringLiteral("x"), QStringLiteral("ch340")},
        {QStringLiteral("f"), QStringLiteral("ftdi")},
        {QStringLiteral("c1"), QStringLiteral("cp2102")},
        {QStringLiteral("c2"), QStringLiteral("cp2102")},
    };
    const auto it = boards.find(board);
    return it == boards.end() ? QString() : it->second;
}

QString portName(const QString &port)
{
    return QStringLiteral("pci-0000:00:14.0-usb-0:%1:1.0-port0").arg(port);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Makes the sysfs tree at root show the tty with device number rdev as interface 0 of the USB
// device usb1/1-<port> behind a root hub that has a serial number of its own; the device's
// serial attribute is serial, none for null.
bool addUsbTty(const QString &root, dev_t rdev, const QString &port, const char *serial)
{
    const QString hub = root + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1");
    const QString device = hub + QStringLiteral("/1-") + port;
    const QString name = QStringLiteral("ttyUSB%1").arg(minor(rdev));
    const QString tty = device + QStringLiteral("/1-%1:1.0/%2/tty/%2").arg(port, name);
    const QString charLink =
        root + QStringLiteral("/dev/char/%1:%2").arg(major(rdev)).arg(minor(rdev));
    return QDir().mkpath(tty) && QDir().mkpath(root + QStringLiteral("/dev/char")) &&
           writeFile(hub + QStringLiteral("/idVendor"), "1d6b\n") &&
           writeFile(hub + QStringLiteral("/serial"), "0000:00:14.0\n") &&
           writeFile(device + QStringLiteral("/idVendor"), "1a86\n") &&
           (!serial || writeFile(device + QStringLiteral("/serial"), QByteArray(serial) + '\n')) &&
           QFile::link(tty, charLink);
}

dev_t deviceNumber(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_rdev : 0;
}

// What the kernel and udev make of boards plugged into USB ports, in temporary folders: a
// pseudo-terminal for each board's tty, its by-id and by-path links, and its sysfs folders.
// As udev does, the board plugged last takes a by-id name that identical boards share, and
// the name moves to one that is left when it is unplugged.
class UsbBus
{
public:
    bool isValid() const
    {
        return ports.isValid() && byId.isValid() && byPath.isValid() && sysfs.isValid();
    }

    bool plug(const QString &board, const QString &port)
    {
        const QString kind = kindOf(board);
        if (kind.isEmpty() || plugged_.count(board))
            return false;
        auto tty = std::make_unique<PtyPair>();
        if (!tty->isValid())
            return false;
        const QString device = tty->slavePath();
        if (board != QLatin1String("x") &&
            !addUsbTty(sysfs.path(), deviceNumber(device), port, kinds().at(kind).serial))
            return false;
        plugged_[board] = Plugged{port, std::move(tty)};
        return byPath.link(portName(port), device) && name(board);
    }

    void unplug(const QString &board)
    {
        const auto it = plugged_.find(board);
        if (it == plugged_.end())
            return;
        const QString device = it->second.tty->slavePath();
        const dev_t rdev = deviceNumber(device);
        sysfs.unlink(QStringLiteral("dev/char/%1:%2").arg(major(rdev)).arg(minor(rdev)));
        QDir(sysfs.path() + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-") +
             it->second.port)
            .removeRecursively();
        byPath.unlink(portName(it->second.port));
        const QString kind = kindOf(board);
        const bool hadName = QFileInfo(byIdLink(kind)).canonicalFilePath() == device;
        plugged_.erase(it);
        if (!hadName)
            return;
        byId.unlink(kinds().at(kind).byId);
        for (const auto &[other, where] : plugged_)
            if (kindOf(other) == kind) {
                name(other);
                break;
            }
    }

    // Gives the board its kind's by-id name.
    bool name(const QString &board)
    {
        const auto it = plugged_.find(board);
        return it != plugged_.end() &&
               byId.link(kinds().at(kindOf(board)).byId, it->second.tty->slavePath());
    }

    QString byIdLink(const QString &kind) const
    {
        return byId.path() + QLatin1Char('/') + kinds().at(kind).byId;
    }
    QString byPathLink(const QString &port) const
    {
        return byPath.path() + QLatin1Char('/') + portName(port);
    }

    // "port 2", "name ch340" or a path as it is: the link it stands for.
    QString linkFor(const QString &spec) const
    {
        if (spec.startsWith(QLatin1String("port ")))
            return byPathLink(spec.mid(5));
        if (spec.startsWith(QLatin1String("name ")))
            return byIdLink(spec.mid(5));
        return spec;
    }

    // The other way: "port 2" for the by-path link of port 2, and so on.
    QString specFor(const QString &link) const
    {
        if (QFileInfo(link).absolutePath() == byPath.path())
            return QStringLiteral("port ") + link.section(QLatin1Char(':'), -2, -2);
        for (const auto &[kind, what] : kinds())
            if (link == byIdLink(kind))
                return QStringLiteral("name ") + kind;
        return link;
    }

    // The board the link leads to now, "-" for none.
    QString boardAt(const QString &link) const
    {
        const QString device = QFileInfo(link).canonicalFilePath();
        for (const auto &[board, where] : plugged_)
            if (!device.isEmpty() && where.tty->slavePath() == device)
                return board;
        return QStringLiteral("-");
    }

    // "3=port 2:a" for each entry of COM1 to COM16: COM3 leads to the by-path link of port 2,
    // which leads to board a now.
    QStringList entries() const
    {
        QStringList out;
        for (int n = 1; n <= serial::lastCom; ++n) {
            char target[4096];
            const QByteArray path =
                QFile::encodeName(ports.folder() + QStringLiteral("/COM%1").arg(n));
            const ssize_t len = ::readlink(path.constData(), target, sizeof target);
            if (len <= 0)
                continue;
            const QString link = QFile::decodeName(QByteArray(target, len));
            out << QStringLiteral("%1=%2:%3").arg(n).arg(specFor(link), boardAt(link));
        }
        return out;
    }

    ScopedPortsFolder ports;
    ScopedFolderVariable byId{"COMTERM_SERIAL_BY_ID"};
    ScopedFolderVariable byPath{"COMTERM_SERIAL_BY_PATH"};
    ScopedFolderVariable sysfs{"COMTERM_SYSFS"};

private:
    struct Plugged
    {
        QString port;
        std::unique_ptr<PtyPair> tty;
    };
    std::map<QString, Plugged> plugged_;
};

// "id:ch path:p2 dev:/dev/ttyUSB0 noserial": an adapter with the by-id link /by-id/ch, the
// by-path link /by-path/p2, at that device, whose USB device reports no serial number.
AdapterLink adapterFrom(const QString &spec)
{
    AdapterLink a;
    for (const QString &field : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString value = field.section(QLatin1Char(':'), 1);
        if (field.startsWith(QLatin1String("id:")))
            a.byId = QStringLiteral("/by-id/") + value;
        else if (field.startsWith(QLatin1String("path:")))
            a.byPath = QStringLiteral("/by-path/") + value;
        else if (field.startsWith(QLatin1String("dev:")))
            a.device = value;
        else if (field == QLatin1String("noserial"))
            a.noSerial = true;
    }
    return a;
}

} // namespace

class TestUsbPorts : public QObject
{
    Q_OBJECT
private slots:
    void assignment_data();
    void assignment();
    void plugging_data();
    void plugging();
    void descriptions();
    void serialNumber_data();
    void serialNumber();
};

void TestUsbPorts::assignment_data()
{
    QTest::addColumn<QList<ComEntry>>("entries"); // number, target, the device it leads to
    QTest::addColumn<QStringList>("adapters");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("unnumbered");

    QTest::newRow("without a serial number: by its port; with one: by its name")
        << QList<ComEntry>{}
        << QStringList{"id:ch path:p2 dev:/dev/ttyUSB0 noserial", "id:ft path:p3 dev:/dev/ttyUSB1"}
        << QStringList{"3=/by-path/p2", "4=/by-id/ft"} << QStringList{};
    QTest::newRow("a twin that udev left without the by-id name: by its port")
        << QList<ComEntry>{}
        << QStringList{"path:p2 dev:/dev/ttyUSB0", "id:ch path:p3 dev:/dev/ttyUSB1 noserial"}
        << QStringList{"3=/by-path/p2", "4=/by-path/p3"} << QStringList{};
    QTest::newRow("an old by-id entry stays the number of the board its name leads to")
        << QList<ComEntry>{{3, "/by-id/ch", "/dev/ttyUSB1"}}
        << QStringList{"path:p2 dev:/dev/ttyUSB0", "id:ch path:p3 dev:/dev/ttyUSB1 noserial"}
        << QStringList{"4=/by-path/p2"} << QStringList{};
    QTest::newRow("a user's link to a port numbers the board in it")
        << QList<ComEntry>{{7, "/by-path/p2", ""}}
        << QStringList{"id:ch path:p2 dev:/dev/ttyUSB0 noserial"} << QStringList{} << QStringList{};
    QTest::newRow("with a serial number, in a port numbered for another: a number of its own")
        << QList<ComEntry>{{3, "/by-path/p2", "/dev/ttyUSB0"}}
        << QStringList{"id:ft path:p2 dev:/dev/ttyUSB0"} << QStringList{"4=/by-id/ft"}
        << QStringList{};
    QTest::newRow("no by-path link: by its name, serial number or not")
        << QList<ComEntry>{} << QStringList{"id:ch dev:/dev/ttyUSB0 noserial"}
        << QStringList{"3=/by-id/ch"} << QStringList{};
    QList<ComEntry> taken;
    for (int n = 3; n <= 16; ++n)
        taken << ComEntry{n, "/x", ""};
    QTest::newRow("no number left: named by the link it would have had")
        << taken << QStringList{"path:p2 dev:/dev/ttyUSB0", "id:ft path:p3 dev:/dev/ttyUSB1"}
        << QStringList{} << QStringList{"/by-path/p2", "/by-id/ft"};
}

void TestUsbPorts::assignment()
{
    QFETCH(QList<ComEntry>, entries);
    QFETCH(QStringList, adapters);
    QFETCH(QStringList, added);
    QFETCH(QStringList, unnumbered);

    QList<AdapterLink> given;
    for (const QString &spec : adapters)
        given << adapterFrom(spec);
    const serial::ComAssignment got = serial::assignComNumbers(entries, given);
    QStringList gotAdded;
    for (const ComEntry &e : got.added)
        gotAdded << QStringLiteral("%1=%2").arg(e.com).arg(e.target);
    QCOMPARE(gotAdded, added);
    QCOMPARE(got.unnumbered, unnumbered);
}

void TestUsbPorts::plugging_data()
{
    // Boards a and b are identical CH340s, f an FTDI with a serial number, c1 and c2 CP2102s
    // with one serial number for both, x a CH340 that sysfs shows nothing of. "list" is an
    // opening of the COM list; "name a" gives a the by-id name it shares with b.
    QTest::addColumn<QStringList>("before"); // entries the user or an earlier version made
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("after"); // "3=port 2:a": COM3 -> port 2, where a is now

    QTest::newRow("two identical boards at once: a number for each port")
        << QStringList{} << "plug a 2, plug b 3, list" << QStringList{"3=port 2:a", "4=port 3:b"};
    QTest::newRow("whichever of them udev gives the by-id name")
        << QStringList{} << "plug a 2, plug b 3, name a, list"
        << QStringList{"3=port 2:a", "4=port 3:b"};
    QTest::newRow("one after the other") << QStringList{} << "plug a 2, list, plug b 3, list"
                                         << QStringList{"3=port 2:a", "4=port 3:b"};
    QTest::newRow("replugged into the same ports: the same numbers")
        << QStringList{}
        << "plug a 2, plug b 3, list, unplug a, unplug b, list, plug b 3, list, plug a 2, list"
        << QStringList{"3=port 2:a", "4=port 3:b"};
    QTest::newRow("swapped: the numbers stay with the ports")
        << QStringList{} << "plug a 2, plug b 3, list, unplug a, unplug b, plug a 3, plug b 2, list"
        << QStringList{"3=port 2:b", "4=port 3:a"};
    QTest::newRow("one unplugged: the other gets no second number from the name it inherits")
        << QStringList{} << "plug a 2, plug b 3, list, unplug b, list"
        << QStringList{"3=port 2:a", "4=port 3:-"};
    QTest::newRow("moved to another port: a new number, the old one kept for the old port")
        << QStringList{} << "plug a 2, list, unplug a, plug a 4, list"
        << QStringList{"3=port 2:-", "4=port 4:a"};
    QTest::newRow("a board with a serial number moves: the same number")
        << QStringList{} << "plug f 2, list, unplug f, plug f 5, list"
        << QStringList{"3=name ftdi:f"};
    QTest::newRow("a board with a serial number in a port numbered before: its own number")
        << QStringList{} << "plug a 2, list, unplug a, plug f 2, list"
        << QStringList{"3=port 2:f", "4=name ftdi:f"};
    QTest::newRow("a board with a serial number beside two identical ones")
        << QStringList{} << "plug f 1, plug a 2, plug b 3, list"
        << QStringList{"3=port 2:a", "4=port 3:b", "5=name ftdi:f"};
    QTest::newRow("an old by-id entry is kept; udev gives the name to the new board")
        << QStringList{"3=name ch340"} << "plug a 2, list, plug b 3, list"
        << QStringList{"3=name ch340:b", "4=port 2:a"};
    QTest::newRow("an old by-id entry is kept; udev leaves the name with the first board")
        << QStringList{"3=name ch340"} << "plug a 2, list, plug b 3, name a, list"
        << QStringList{"3=name ch340:a", "4=port 3:b"};
    QTest::newRow("the user's own entries stay as they are")
        << QStringList{"3=/nonexistent/tty", "4=port 3"} << "plug a 2, plug b 3, list"
        << QStringList{"3=/nonexistent/tty:-", "4=port 3:b", "5=port 2:a"};
    QTest::newRow("one serial number for two: the one udev leaves unnamed gets its port")
        << QStringList{} << "plug c1 2, plug c2 3, list"
        << QStringList{"3=port 2:c1", "4=name cp2102:c2"};
    QTest::newRow("sysfs tells nothing: by the by-id name, as before")
        << QStringList{} << "plug x 2, list" << QStringList{"3=name ch340:x"};
}

void TestUsbPorts::plugging()
{
    QFETCH(QStringList, before);
    QFETCH(QString, steps);
    QFETCH(QStringList, after);
    UsbBus bus;
    QVERIFY(bus.isValid());
    for (const QString &entry : before)
        QVERIFY(bus.ports.link(entry.section(QLatin1Char('='), 0, 0).toInt(),
                               bus.linkFor(entry.section(QLatin1Char('='), 1))));

    for (const QString &step : steps.split(QStringLiteral(", "))) {
        const QStringList word = step.split(QLatin1Char(' '));
        if (word.at(0) == QLatin1String("plug"))
            QVERIFY2(bus.plug(word.at(1), word.at(2)), qPrintable(step));
        else if (word.at(0) == QLatin1String("unplug"))
            bus.unplug(word.at(1));
        else if (word.at(0) == QLatin1String("name"))
            QVERIFY2(bus.name(word.at(1)), qPrintable(step));
        else if (word.at(0) == QLatin1String("list"))
            serial::updateComNumbers();
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
    QCOMPARE(bus.entries(), after);
}

void TestUsbPorts::descriptions()
{
    UsbBus bus;
    QVERIFY(bus.isValid());
    QVERIFY(bus.ports.link(3, bus.byIdLink(QStringLiteral("ch340"))));
    QVERIFY(bus.plug(QStringLiteral("a"), QStringLiteral("2")));
    QVERIFY(bus.plug(QStringLiteral("b"), QStringLiteral("3")));
    serial::ComMap map = serial::updateComNumbers();
    QCOMPARE(bus.entries(), (QStringList{"3=name ch340:b", "4=port 2:a"}));
    const QString byId = kinds().at(QStringLiteral("ch340")).byId;

    // The by-id entry of a board without serial number: why it may lead to the other board.
    const QString device = QFileInfo(bus.byIdLink(QStringLiteral("ch340"))).canonicalFilePath();
    QCOMPARE(serial::comItemDescription(map, 2).split(QLatin1Char('\n')),
             (QStringList{device, QStringLiteral("Адаптер ") + byId,
                          QStringLiteral("У адаптера нет серийного номера: это имя носят все "
                                         "такие адаптеры, и номер ведёт к тому, которому его "
                                         "дал udev"),
                          QStringLiteral("Чтобы номер держался USB-порта, удалите запись COM3 в "
                                         "папке портов"),
                          QStringLiteral("В USB-порту 1-3"), QStringLiteral("Подключён")}));
    // The port's number, for a board udev left without a by-id name: which port it stands for.
    const QStringList portLines{
        QStringLiteral("USB-порт ") + portName(QStringLiteral("2")),
        QStringLiteral("Номер закреплён за USB-портом: адаптер в другом порту получит другой "
                       "номер")};
    QCOMPARE(serial::comItemDescription(map, 3).split(QLatin1Char('\n')),
             (QStringList{QFileInfo(bus.byPathLink(QStringLiteral("2"))).canonicalFilePath()}
              << portLines << QStringLiteral("В USB-порту 1-2") << QStringLiteral("Подключён")));

    // The board with the name unplugged: the name moves to a, which then says its name too.
    bus.unplug(QStringLiteral("b"));
    map = serial::updateComNumbers();
    QCOMPARE(serial::comItemDescription(map, 3).split(QLatin1Char('\n')),
             (QStringList{QFileInfo(bus.byPathLink(QStringLiteral("2"))).canonicalFilePath(),
                          QStringLiteral("Адаптер ") + byId}
              << portLines << QStringLiteral("В USB-порту 1-2") << QStringLiteral("Подключён")));
    // An empty port: the link it stands for.
    bus.unplug(QStringLiteral("a"));
    map = serial::updateComNumbers();
    QCOMPARE(serial::comItemDescription(map, 3).split(QLatin1Char('\n')),
             (QStringList{bus.byPathLink(QStringLiteral("2"))} << portLines
                                                               << QStringLiteral("Не подключён")));
}

void TestUsbPorts::serialNumber_data()
{
    QTest::addColumn<QString>("tree"); // how sysfs shows the tty
    QTest::addColumn<SerialNumber>("wanted");
    QTest::newRow("a serial number") << "A50285BI" << SerialNumber::present;
    QTest::newRow("none, though the hub above has one") << "" << SerialNumber::absent;
    QTest::newRow("blanks only") << "   " << SerialNumber::absent;
    QTest::newRow("no USB device above the tty") << "pnp" << SerialNumber::unknown;
    QTest::newRow("not in sysfs") << "missing" << SerialNumber::unknown;
    QTest::newRow("no device") << "no device" << SerialNumber::unknown;
}

void TestUsbPorts::serialNumber()
{
    QFETCH(QString, tree);
    QFETCH(SerialNumber, wanted);
    ScopedFolderVariable sysfs("COMTERM_SYSFS");
    PtyPair tty;
    QVERIFY(sysfs.isValid() && tty.isValid());
    const dev_t rdev = deviceNumber(tty.slavePath());
    const QString charLink = QStringLiteral("dev/char/%1:%2").arg(major(rdev)).arg(minor(rdev));
    if (tree == QLatin1String("pnp")) {
        const QString ttyFolder = sysfs.path() + QStringLiteral("/devices/pnp0/00:05/tty/ttyS0");
        QVERIFY(QDir().mkpath(ttyFolder) &&
                QDir().mkpath(sysfs.path() + QStringLiteral("/dev/char")));
        QVERIFY(sysfs.link(charLink, ttyFolder));
    } else if (tree != QLatin1String("missing") && tree != QLatin1String("no device")) {
        const QByteArray serial = tree.toLatin1();
        QVERIFY(addUsbTty(sysfs.path(), rdev, QStringLiteral("2"),
                          tree.isEmpty() ? nullptr : serial.constData()));
    }
    const QString device =
        tree == QLatin1String("no device") ? QStringLiteral("/nonexistent/tty") : tty.slavePath();
    QCOMPARE(serial::usbSerialNumber(device), wanted);
}

QTEST_APPLESS_MAIN(TestUsbPorts)
#include "tst_usbports.moc"
