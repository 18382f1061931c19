// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing a port with other programs: lock files in the lock folder, a tty another holder marked
// exclusive, a holder named in the refusal, and the pty multiplexer that is no port at all.
#include "serial/CPDrv.h"
#include "serial/portlock.h"
#include "tests/common/ptypair.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using serial::lockFileHolder;
using serial::lockFilePath;
using serial::lockFilePid;
using serial::lockFolder;
using serial::PortError;

Q_DECLARE_METATYPE(PortError)

namespace {

QByteArray usualLock(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A lock folder of the test's own and a pty whose slave is the port, opened by its path.
struct LockedPort
{
    ScopedFolderVariable lockDir{"COMTERM_LOCK_DIR"};
    ScopedPortsFolder ports;
    PtyPair pty;
    TCommPortDriver port;
    LockedPort() { port.setPortName(pty.slavePath().toLocal8Bit()); }
    bool isValid() const { return lockDir.isValid() && ports.isValid() && pty.isValid(); }
    // COMn leads to the slave too.
    bool linkAsCom(int n) { return ports.link(n, pty.slavePath()); }
    // LCK.. followed by the slave's name: /dev/pts/7 gives LCK..7.
    QString lockFile() const
    {
        return lockDir.path() + QStringLiteral("/LCK..") + pty.slavePath().section('/', -1);
    }
};

} // namespace

class TestPortLock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void lockFileNamesTheFinalDevice();
    void pidInALockFile_data();
    void pidInALockFile();
    void existingLockFile_data();
    void existingLockFile();
    void ourLockFollowsThePort();
    void lockFolderThatCannotTakeIt_data();
    void lockFolderThatCannotTakeIt();
    void exclusiveMarkOfAnotherHolder();
    void holderOfTheFlockIsNamed();
    void ptyMultiplexerRefused_data();
    void ptyMultiplexerRefused();
    void firstRefusalIsTold_data();
    void firstRefusalIsTold();

private:
    QProcess live_; // a process that stays alive while the tests run
    qint64 deadPid_ = 0;
};

void TestPortLock::initTestCase()
{
    live_.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(live_.waitForStarted());
    QProcess done;
    done.start(QStringLiteral("true"), {});
    QVERIFY(done.waitForStarted());
    deadPid_ = done.processId();
    QVERIFY(done.waitForFinished());
}

void TestPortLock::cleanupTestCase()
{
    live_.kill();
    live_.waitForFinished();
}

void TestPortLock::lockFileNamesTheFinalDevice()
{
    LockedPort p;
    QVERIFY(p.isValid() && p.linkAsCom(4));
    // Through a COM link and an adapter-style link in front of it, as a tool that opens the
    // device by its own name sees it.
    QTemporaryDir byId;
    const QString adapter = byId.filePath(QStringLiteral("usb-Maker-if00"));
    QVERIFY(QFile::link(p.ports.folder() + QStringLiteral("/COM4"), adapter));
    QCOMPARE(lockFilePath(adapter), p.lockFile());
    QCOMPARE(lockFilePath(p.pty.slavePath()), p.lockFile());
    // A device that is gone still has its name.
    QCOMPARE(lockFilePath(QStringLiteral("/dev/ttyUSB9")),
             p.lockDir.path() + QStringLiteral("/LCK..ttyUSB9"));

    const QByteArray saved = qgetenv("COMTERM_LOCK_DIR");
    qunsetenv("COMTERM_LOCK_DIR");
    const QString systemFolder = lockFolder();
    // Restored before the check, so a failure cannot send later tests to the system's folder.
    qputenv("COMTERM_LOCK_DIR", saved);
    QVERIFY(systemFolder == QLatin1String("/run/lock") ||
            systemFolder == QLatin1String("/var/lock"));
}

void TestPortLock::pidInALockFile_data()
{
    const auto binary = [](qint32 pid) {
        return QByteArray(reinterpret_cast<const char *>(&pid), sizeof pid);
    };
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("pid");
    QTest::newRow("usual") << QByteArray("      4711\n") << qint64(4711);
    QTest::newRow("no padding, no newline") << QByteArray("4711") << qint64(4711);
    QTest::newRow("largest") << QByteArray("2147483647\n") << qint64(2147483647);
    QTest::newRow("binary") << binary(4711) << qint64(4711);
    // 0x0d33 is '3' and '\r' in its first bytes: no text, whatever a parser that stops at the
    // first NUL would say.
    QTest::newRow("binary that starts like text") << binary(0x0d33) << qint64(0x0d33);
    QTest::newRow("four digits are text, not a binary int") << QByteArray("1234") << qint64(1234);
    QTest::newRow("zero") << QByteArray("         0\n") << qint64(0);
    QTest::newRow("negative") << QByteArray("     -4711\n") << qint64(0);
    QTest::newRow("beyond any pid") << QByteArray("99999999999\n") << qint64(0);
    QTest::newRow("text after the pid") << QByteArray("      4711 minicom\n") << qint64(0);
    QTest::newRow("empty") << QByteArray() << qint64(0);
    QTest::newRow("binary zero") << binary(0) << qint64(0);
}

void TestPortLock::pidInALockFile()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, pid);
    QCOMPARE(lockFilePid(content), pid);
}

void TestPortLock::existingLockFile_data()
{
    QTest::addColumn<QByteArray>("content"); // LIVE, DEAD and SELF stand for those pids
    QTest::addColumn<bool>("refused");
    QTest::newRow("live process, usual format") << QByteArray("LIVE") << true;
    QTest::newRow("live process, binary pid") << QByteArray("LIVE-binary") << true;
    QTest::newRow("dead process") << QByteArray("DEAD") << false;
    QTest::newRow("not a pid") << QByteArray("hello\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("ours, left from an earlier open") << QByteArray("SELF") << false;
}

void TestPortLock::existingLockFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, refused);
    const qint64 live = live_.processId();
    if (content == "LIVE")
        content = usualLock(live);
    else if (content == "LIVE-binary")
        content = QByteArray::fromRawData(reinterpret_cast<const char *>(&live), sizeof(int));
    else if (content == "DEAD")
        content = usualLock(deadPid_);
    else if (content == "SELF")
        content = usualLock(getpid());
    content.detach();

    LockedPort p;
    QVERIFY(p.isValid());
    QVERIFY(writeFile(p.lockFile(), content));

    const bool opened = p.port.OpenPort();
    QCOMPARE(opened, !refused);
    if (refused) {
        QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
        const QString why = p.port.lastError();
        QVERIFY2(why.contains(QStringLiteral("process %1 (sleep)").arg(live)), qPrintable(why));
        QCOMPARE(fileBytes(p.lockFile()), content); // another's lock is never touched
        QVERIFY(!p.port.IsOpen());
        return;
    }
    QCOMPARE(fileBytes(p.lockFile()), usualLock(getpid()));
    p.port.ClosePort();
    QVERIFY(!QFile::exists(p.lockFile()));
}

void TestPortLock::ourLockFollowsThePort()
{
    LockedPort p;
    QVERIFY(p.isValid() && p.linkAsCom(3));
    TCommPortDriver viaCom;
    viaCom.setPortName("\\\\.\\COM3");
    QVERIFY2(viaCom.OpenPort(), qPrintable(viaCom.lastError()));
    QCOMPARE(fileBytes(p.lockFile()), usualLock(getpid()));
    QCOMPARE(QDir(p.lockDir.path()).count(), uint(3)); // ., .. and the lock: no temporary left

    // A second port of this program on the same device is refused by flock, and its failure
    // leaves the first one's lock file alone.
    QVERIFY(!p.port.OpenPort());
    QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
    QCOMPARE(fileBytes(p.lockFile()), usualLock(getpid()));

    viaCom.ClosePort();
    QVERIFY(!QFile::exists(p.lockFile()));

    // Lost device: the component closes it at once, and the lock goes with it. (No reopen
    // check: tests running beside this one may be handed the freed pty's number.)
    {
        TCommPortDriver lost;
        lost.setPortName(p.pty.slavePath().toLocal8Bit());
        QVERIFY(lost.OpenPort());
        QVERIFY(QFile::exists(p.lockFile()));
        p.pty.closeMaster();
        p.pty.closeSlave();
        QTRY_VERIFY(!lost.IsOpen());
        QCOMPARE(lost.lastErrorKind(), PortError::DeviceLost);
        QVERIFY(!QFile::exists(p.lockFile()));
    }

    // The program ending with the port open: the component's end removes it.
    PtyPair again;
    QVERIFY(again.isValid());
    const QString againLock =
        p.lockDir.path() + QStringLiteral("/LCK..") + again.slavePath().section('/', -1);
    {
        TCommPortDriver lastOne;
        lastOne.setPortName(again.slavePath().toLocal8Bit());
        QVERIFY(lastOne.OpenPort());
        QVERIFY(QFile::exists(againLock));
    }
    QVERIFY(!QFile::exists(againLock));
}

void TestPortLock::lockFolderThatCannotTakeIt_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("a file in its place") << QStringLiteral("file");
    QTest::newRow("read-only") << QStringLiteral("read-only");
}

void TestPortLock::lockFolderThatCannotTakeIt()
{
    QFETCH(QString, kind);
    LockedPort p;
    QVERIFY(p.isValid());
    const QString folder = p.lockDir.path() + QStringLiteral("/locks");
    qputenv("COMTERM_LOCK_DIR", QFile::encodeName(folder));
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(folder, "not a folder"));
    } else if (kind == QLatin1String("read-only")) {
        if (geteuid() == 0)
            QSKIP("root writes into a read-only folder");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/LCK..ttyUSB0"), usualLock(live_.processId())));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        // The check still applies to the locks it can read.
        QVERIFY(!lockFileHolder(QStringLiteral("/dev/ttyUSB0")).isEmpty());
    }

    QVERIFY2(p.port.OpenPort(), qPrintable(p.port.lastError()));
    QVERIFY(p.pty.writeMaster("x"));
    p.port.ClosePort();
    QVERIFY2(!QFile::exists(folder + QStringLiteral("/LCK..") + p.pty.slavePath().section('/', -1)),
             "no lock file where none can be written");
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

void TestPortLock::exclusiveMarkOfAnotherHolder()
{
    LockedPort p;
    QVERIFY(p.isValid());
    // Another holder with TIOCEXCL and no flock: root would pass the mark.
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCEXCL), 0);
    QVERIFY(!p.port.OpenPort());
    QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
    const QString why = p.port.lastError();
    QVERIFY2(why.contains(QLatin1String("exclusive")), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("this program (process %1)").arg(getpid())),
             qPrintable(why));
    int excl = 0;
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 1); // the holder's mark stays
    QVERIFY(!QFile::exists(p.lockFile()));

    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCNXCL), 0);
    QVERIFY2(p.port.OpenPort(), qPrintable(p.port.lastError()));
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 1);
    p.port.ClosePort();
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 0); // ours, so cleared
}

void TestPortLock::holderOfTheFlockIsNamed()
{
    LockedPort p;
    QVERIFY(p.isValid());
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), p.pty.slavePath(),
                                           QStringLiteral("sleep"), QStringLiteral("600")});
    QVERIFY(holder.waitForStarted());
    const auto heldElsewhere = [&p] {
        const int fd = ::open(QFile::encodeName(p.pty.slavePath()).constData(), O_RDWR | O_NOCTTY);
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    };
    QTRY_VERIFY(heldElsewhere());

    QVERIFY(!p.port.OpenPort());
    QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
    QVERIFY2(
        p.port.lastError().contains(QStringLiteral("process %1 (sleep)").arg(holder.processId())),
        qPrintable(p.port.lastError()));
    holder.kill();
    holder.waitForFinished();
    QVERIFY2(p.port.OpenPort(), qPrintable(p.port.lastError()));
}

void TestPortLock::ptyMultiplexerRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("/dev/ptmx") << QStringLiteral("/dev/ptmx");
    QTest::newRow("/dev/pts/ptmx") << QStringLiteral("/dev/pts/ptmx");
}

void TestPortLock::ptyMultiplexerRefused()
{
    QFETCH(QString, target);
    ScopedFolderVariable lockDir("COMTERM_LOCK_DIR");
    ScopedPortsFolder ports;
    QVERIFY(ports.link(5, target));
    TCommPortDriver port;
    port.setPortName("\\\\.\\COM5");
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::NotATty);
    QVERIFY2(port.lastError().contains(QLatin1String("multiplexer")), qPrintable(port.lastError()));
}

void TestPortLock::firstRefusalIsTold_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<PortError>("kind");
    // Each fault comes with settings no driver takes. The name, the multiplexer and another's
    // lock file are told before the settings; the settings before anything the device itself
    // would say, since they are refused without touching it.
    QTest::newRow("bad name") << "name" << PortError::BadName;
    QTest::newRow("pty multiplexer") << "ptmx" << PortError::NotATty;
    QTest::newRow("lock file of a live process") << "lock" << PortError::Busy;
    QTest::newRow("missing device") << "missing" << PortError::SettingRefused;
}

void TestPortLock::firstRefusalIsTold()
{
    QFETCH(QString, fault);
    QFETCH(PortError, kind);
    LockedPort p;
    QVERIFY(p.isValid());
    p.port.setDataBits(db8BITS);
    p.port.setStopBits(sb1HALFBITS);
    if (fault == "name") {
        p.port.setPortName("COM");
    } else if (fault == "ptmx") {
        QVERIFY(p.ports.link(5, QStringLiteral("/dev/ptmx")));
        p.port.setPortName("\\\\.\\COM5");
    } else if (fault == "lock") {
        QVERIFY(writeFile(p.lockFile(), usualLock(live_.processId())));
    } else {
        p.port.setPortName(QFile::encodeName(p.lockDir.path() + QStringLiteral("/absent")));
    }
    QVERIFY(!p.port.OpenPort());
    QCOMPARE(p.port.lastErrorKind(), kind);
}

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_portlock.moc"
