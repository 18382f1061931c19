// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing a port with other programs: lock files in the lock folder, a tty another holder marked
// exclusive, a holder named in the refusal, and the pty multiplexer that is no port at all.
#include "serial/CPDrv.h"
#include "serial/tty/lockfile.h"
#include "serial/view/portfailure.h"
#include "tests/common/portonpty.h"
#include "tests/common/ptypair.h"
#include "tests/common/systemrecords.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using serial::LockContent;
using serial::lockFileHolder;
using serial::lockFilePath;
using serial::lockFolder;
using serial::parseLockContent;
using serial::PortError;

Q_DECLARE_METATYPE(PortError)
Q_DECLARE_METATYPE(LockContent::Kind)

namespace {

QByteArray usualLock(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

// Ours: what every reader takes (the pid as above), then the program and the host, which a
// program on Qt's serial module checks.
QByteArray ourLock()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return usualLock(getpid()) +
           QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit() + '\n' +
           host + '\n';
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

// pts_7 for /dev/pts/7.
QString ptsName(const PtyPair &pty)
{
    return QStringLiteral("pts_") + pty.slavePath().section('/', -1);
}

// A lock folder of the test's own and a pty whose slave is the port, opened by its path.
struct LockedPort : PortOnPty
{
    ScopedFolderVariable lockDir{"COMTERM_LOCK_DIR"};
    ScopedPortsFolder ports;
    bool isValid() const { return lockDir.isValid() && ports.isValid() && pty.isValid(); }
    // COMn leads to the slave too.
    bool linkAsCom(int n) { return ports.link(n, pty.slavePath()); }
    // /dev/pts/7 gives LCK..pts_7, as minicom and Qt's serial module name it.
    QString lockFile() const { return lockDir.path() + QStringLiteral("/LCK..") + ptsName(pty); }
};

// A tty another holder marked exclusive (TIOCEXCL, no flock) is refused and the holder named;
// once the mark is gone the port opens, marks it and clears it at its close.
void checkExclusiveMark()
{
    LockedPort p;
    QVERIFY(p.isValid());
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCEXCL), 0);
    QVERIFY(!p.port.OpenPort());
    QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
    QCOMPARE(p.port.busyHolders(), QList<qint64>{getpid()});
    const QString why = p.port.lastErrorDetail();
    QVERIFY2(why.contains(QLatin1String("is busy (in exclusive use, open in ")), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("this program (process %1)").arg(getpid())),
             qPrintable(why));
    int excl = 0;
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 1); // the holder's mark stays
    QVERIFY(!QFile::exists(p.lockFile()));

    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCNXCL), 0);
    QVERIFY2(p.port.OpenPort(), qPrintable(p.port.lastErrorDetail()));
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 1);
    p.port.ClosePort();
    QCOMPARE(ioctl(p.pty.slaveFd(), TIOCGEXCL, &excl), 0);
    QCOMPARE(excl, 0); // ours, so cleared
}

// Runs check in a child with root's rights given up for those of nobody, as a user without
// them meets the kernel's refusals; true when the child ran it without a failure (the child
// prints its own).
bool runAsNobody(void (*check)())
{
    const passwd *pw = getpwnam("nobody");
    const uid_t uid = pw ? pw->pw_uid : 65534;
    const gid_t gid = pw ? pw->pw_gid : 65534;
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        alarm(30); // a hang ends the child, and so the wait below
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0 || geteuid() == 0)
            _exit(3);
        prctl(PR_SET_DUMPABLE, 1); // as a program started by that user is
        check();
        fflush(nullptr);
        _exit(QTest::currentTestFailed() ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
    void racingTakesOfAStaleLock();
    void lockFolderThatCannotTakeIt_data();
    void lockFolderThatCannotTakeIt();
    void exclusiveMarkOfAnotherHolder_data();
    void exclusiveMarkOfAnotherHolder();
    void holderOfTheFlockIsNamed();
    void ptyMultiplexerRefused_data();
    void ptyMultiplexerRefused();
    void firstRefusalIsTold_data();
    void firstRefusalIsTold();
    void staleLockOfAnotherUser();
    void pidTakenByAnother_data();
    void pidTakenByAnother();
    void reusedPidLockOfAnotherUser();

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
    QTest::addColumn<LockContent::Kind>("kind");
    QTest::addColumn<qint64>("pid");
    const auto pid = [](const char *name, const QByteArray &content, qint64 p) {
        QTest::newRow(name) << content << LockContent::Pid << p;
    };
    const auto noPid = [](const char *name, const QByteArray &content) {
        QTest::newRow(name) << content << LockContent::NoPid << qint64(0);
    };
    pid("usual", "      4711\n", 4711);
    pid("no padding, no newline", "4711", 4711);
    pid("largest", "2147483647\n", 2147483647);
    pid("old minicom", "      4711 minicom root\n", 4711);
    pid("Qt's serial module", "4711\nqtserialpeer\nbuildhost\n", 4711);
    pid("digits, then anything", "4711abc", 4711);
    pid("blank lines first", "\n\t 4711\n", 4711);
    pid("binary", binary(4711), 4711);
    // 0x0d33 is '3' and '\r' in its first bytes: no text, whatever a parser that stops at the
    // first NUL would say.
    pid("binary that starts like text", binary(0x0d33), 0x0d33);
    pid("four digits are text, not a binary int", "1234", 1234);
    QTest::newRow("empty") << QByteArray() << LockContent::Empty << qint64(0);
    noPid("blanks only", "    \n");
    noPid("zero", "         0\n");
    noPid("negative", "     -4711\n");
    noPid("beyond any pid", "2147483648\n");
    noPid("digits without end", "999999999999999999999999\n");
    noPid("text", "hello\n");
    noPid("binary zero", binary(0));
    noPid("binary negative", binary(-5));
}

void TestPortLock::pidInALockFile()
{
    QFETCH(QByteArray, content);
    QFETCH(LockContent::Kind, kind);
    QFETCH(qint64, pid);
    const LockContent read = parseLockContent(content);
    QCOMPARE(read.kind, kind);
    QCOMPARE(read.pid, pid);
}

void TestPortLock::existingLockFile_data()
{
    // What is planted at LCK..<device>: a file's content, where LIVE, DEAD and SELF stand for
    // those pids, or one of fifo, symlink, folder, old-empty.
    QTest::addColumn<QByteArray>("planted");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("holder"); // in the refusal; LIVE for "process <pid> (sleep)"
    QTest::newRow("live, usual format") << QByteArray("%10d\n") << true << "LIVE";
    QTest::newRow("live, Qt's serial module") << QByteArray("%d\nqtpeer\nhost\n") << true << "LIVE";
    QTest::newRow("live, old minicom") << QByteArray("%10d minicom root\n") << true << "LIVE";
    QTest::newRow("live, binary pid") << QByteArray("binary") << true << "LIVE";
    QTest::newRow("garbage") << QByteArray("hello\n") << true << "with no process id";
    QTest::newRow("empty, just made") << QByteArray() << true << "empty lock file";
    QTest::newRow("FIFO") << QByteArray("fifo") << true << "not a regular file";
    QTest::newRow("folder") << QByteArray("folder") << true << "not a regular file";
    QTest::newRow("symlink to another user's file")
        << QByteArray("symlink") << true << "symbolic link";
    QTest::newRow("dead process, the file flocked by a live one")
        << QByteArray("DEAD-flocked") << true << "keeps locked";
    QTest::newRow("dead process") << QByteArray("DEAD") << false << QString();
    QTest::newRow("empty, left long ago") << QByteArray("old-empty") << false << QString();
    QTest::newRow("ours, left from an earlier open") << QByteArray("SELF") << false << QString();
}

void TestPortLock::existingLockFile()
{
    QFETCH(QByteArray, planted);
    QFETCH(bool, refused);
    QFETCH(QString, holder);
    LockedPort p;
    QVERIFY(p.isValid());
    const QByteArray lock = QFile::encodeName(p.lockFile());
    const qint64 live = live_.processId();
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QByteArray content;
    if (planted == "fifo") {
        QCOMPARE(::mkfifo(lock.constData(), 0666), 0);
    } else if (planted == "folder") {
        QVERIFY(QDir().mkdir(p.lockFile()));
    } else if (planted == "symlink") {
        // Written through, our pid would land in a file of somebody else.
        QVERIFY(writeFile(victim, "precious\n"));
        if (geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(victim).constData(), 65534, 65534), 0);
        QVERIFY(QFile::link(victim, p.lockFile()));
    } else {
        if (planted == "binary")
            content = QByteArray(reinterpret_cast<const char *>(&live), sizeof(int));
        else if (planted.startsWith("DEAD"))
            content = usualLock(deadPid_);
        else if (planted == "SELF")
            content = usualLock(getpid());
        else if (planted.contains('%'))
            content = QString::asprintf(planted.constData(), int(live)).toLatin1();
        else if (planted != "old-empty")
            content = planted;
        QVERIFY(writeFile(p.lockFile(), content));
        if (planted == "old-empty") {
            const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, lock.constData(), times, 0), 0);
        }
    }
    QProcess flocker;
    const auto stopFlocker = qScopeGuard([&flocker] {
        flocker.kill();
        flocker.waitForFinished();
    });
    if (planted == "DEAD-flocked") {
        flocker.start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), p.lockFile(),
                                                QStringLiteral("sleep"), QStringLiteral("600")});
        QVERIFY(flocker.waitForStarted());
        const auto flocked = [&lock] {
            const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC);
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held;
        };
        QTRY_VERIFY(flocked());
    }
    struct stat before
    {
    };
    QCOMPARE(::lstat(lock.constData(), &before), 0);

    const bool opened = p.port.OpenPort();
    QCOMPARE(opened, !refused);
    if (refused) {
        QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
        const QString why = p.port.lastErrorDetail();
        if (holder == QLatin1String("LIVE")) {
            holder = QStringLiteral("process %1 (sleep)").arg(live);
            QCOMPARE(p.port.busyHolders(), QList<qint64>{live});
        } else {
            QCOMPARE(p.port.busyHolders(), QList<qint64>{});
        }
        QVERIFY2(why.contains(holder), qPrintable(why));
        QVERIFY(!p.port.IsOpen());
        // Another's lock is never touched, nor what a link leads to.
        struct stat after
        {
        };
        QCOMPARE(::lstat(lock.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (S_ISREG(before.st_mode))
            QCOMPARE(fileBytes(p.lockFile()), content);
        if (planted == "symlink")
            QCOMPARE(fileBytes(victim), QByteArray("precious\n"));
        QCOMPARE(
            QDir(p.lockDir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QFileInfo(p.lockFile()).fileName()}); // no temporary left
        return;
    }
    QCOMPARE(fileBytes(p.lockFile()), ourLock());
    p.port.ClosePort();
    QVERIFY(!QFile::exists(p.lockFile()));
}

void TestPortLock::ourLockFollowsThePort()
{
    LockedPort p;
    QVERIFY(p.isValid() && p.linkAsCom(3));
    TCommPortDriver viaCom;
    viaCom.setPortName("\\\\.\\COM3");
    QVERIFY2(viaCom.OpenPort(), qPrintable(viaCom.lastErrorDetail()));
    QCOMPARE(fileBytes(p.lockFile()), ourLock());
    QCOMPARE(QDir(p.lockDir.path()).count(), uint(3)); // ., .. and the lock: no temporary left

    // A second port of this program on the same device is refused by flock, and its failure
    // leaves the first one's lock file alone.
    QVERIFY(!p.port.OpenPort());
    QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
    QCOMPARE(fileBytes(p.lockFile()), ourLock());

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
    const QString againLock = p.lockDir.path() + QStringLiteral("/LCK..") + ptsName(again);
    {
        TCommPortDriver lastOne;
        lastOne.setPortName(again.slavePath().toLocal8Bit());
        QVERIFY(lastOne.OpenPort());
        QVERIFY(QFile::exists(againLock));
    }
    QVERIFY(!QFile::exists(againLock));
}

void TestPortLock::racingTakesOfAStaleLock()
{
    // Two processes find the same stale lock and both replace it: exactly one may end up
    // holding the device, however their steps interleave.
    ScopedFolderVariable lockDir("COMTERM_LOCK_DIR");
    QVERIFY(lockDir.isValid());
    const QString device = QStringLiteral("/dev/ttyRACE0");
    const QString lock = lockFilePath(device);
    constexpr int rounds = 1000;
    int doubleHolders = 0;
    int noHolder = 0;
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(writeFile(lock, usualLock(deadPid_)));
        // Closing a pipe's write end wakes every reader at once: the start, then the release.
        int go[2], hold[2], done[2];
        QVERIFY(::pipe(go) == 0 && ::pipe(hold) == 0 && ::pipe(done) == 0);
        pid_t children[2];
        for (pid_t &child : children) {
            child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(go[1]);
                ::close(hold[1]);
                char c;
                (void)!::read(go[0], &c, 1);
                serial::PortLockFile ours;
                QString holder;
                const char took = ours.take(device, &holder) ? 'T' : 'R';
                (void)!::write(done[1], &took, 1);
                // Held until the parent has both answers; never released (released, the lock
                // would let the second one in after the first, which is no double holder).
                (void)!::read(hold[0], &c, 1);
                ::_exit(0);
            }
        }
        ::close(go[1]);
        int taken = 0;
        for (int i = 0; i < 2; ++i) {
            char c = 0;
            QVERIFY(::read(done[0], &c, 1) == 1);
            taken += c == 'T';
        }
        ::close(hold[1]);
        for (pid_t child : children)
            ::waitpid(child, nullptr, 0);
        for (int fd : {go[0], hold[0], done[0], done[1]})
            ::close(fd);
        doubleHolders += taken == 2;
        noHolder += taken == 0;
        QFile::remove(lock);
    }
    qInfo("%d of %d rounds gave two holders, %d none", doubleHolders, rounds, noHolder);
    QCOMPARE(doubleHolders, 0);
    QCOMPARE(noHolder, 0);
    QCOMPARE(QDir(lockDir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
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

    QVERIFY2(p.port.OpenPort(), qPrintable(p.port.lastErrorDetail()));
    QVERIFY(p.pty.writeMaster("x"));
    p.port.ClosePort();
    QVERIFY2(!QFile::exists(folder + QStringLiteral("/LCK..") + ptsName(p.pty)),
             "no lock file where none can be written");
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

void TestPortLock::exclusiveMarkOfAnotherHolder_data()
{
    QTest::addColumn<bool>("asOrdinaryUser");
    // Root opens past the mark and reads it; for anyone else the kernel refuses the open.
    QTest::newRow("as this user") << false;
    QTest::newRow("as an ordinary user") << true;
}

void TestPortLock::exclusiveMarkOfAnotherHolder()
{
    QFETCH(bool, asOrdinaryUser);
    if (!asOrdinaryUser) {
        checkExclusiveMark();
        return;
    }
    if (geteuid() != 0)
        QSKIP("this user is an ordinary one: the row before is the case");
    QVERIFY2(runAsNobody(checkExclusiveMark), "failed as user nobody (its lines above)");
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
    QVERIFY2(p.port.lastErrorDetail().contains(
                 QStringLiteral("process %1 (sleep)").arg(holder.processId())),
             qPrintable(p.port.lastErrorDetail()));
    holder.kill();
    holder.waitForFinished();
    QVERIFY2(p.port.OpenPort(), qPrintable(p.port.lastErrorDetail()));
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
    QVERIFY2(port.lastErrorDetail().contains(QLatin1String("multiplexer")),
             qPrintable(port.lastErrorDetail()));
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

// Another user's stale lock in a sticky folder, as /run/lock is: nobody but its owner may remove
// it, so the connect is refused, and the reason says whose stale lock it is and the command that
// removes it, not that another program holds the port. Root may remove anything: the test plays
// another user (nobody) by its effective uid for the connect, as root can and take it back.
void TestPortLock::staleLockOfAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("another user's lock file takes root to make");
    LockedPort p;
    QVERIFY(p.isValid());
    QCOMPARE(::chmod(QFile::encodeName(p.lockDir.path()).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(p.pty.slavePath()).constData(), 0666), 0);
    const QByteArray content = usualLock(deadPid_);
    QVERIFY(writeFile(p.lockFile(), content));
    struct stat before
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(p.lockFile()).constData(), &before), 0);
    {
        QCOMPARE(::seteuid(65534), 0);
        const auto backToRoot = qScopeGuard([] { QCOMPARE(::seteuid(0), 0); });
        if (::access(QFile::encodeName(p.lockFile()).constData(), R_OK) != 0)
            QSKIP("the temporary folder is closed to other users");
        QVERIFY(!p.port.OpenPort());
        QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
        QCOMPARE(p.port.busyHolders(), QList<qint64>{}); // the dead process holds nothing
        const QString detail = p.port.lastErrorDetail();
        QVERIFY2(detail.contains(QStringLiteral("a stale lock file of root (process %1 is gone) "
                                                "that this user may not remove")
                                     .arg(deadPid_)),
                 qPrintable(detail));
        const QString text = serial::portFailureText(serial::portFailure(p.port));
        QVERIFY2(text.contains(QStringLiteral("устаревшим файлом блокировки пользователя root: "
                                              "процесса %1")
                                   .arg(deadPid_)) &&
                     text.contains(QStringLiteral("(sudo rm %1)").arg(p.lockFile())) &&
                     !text.contains(QStringLiteral("закройте её")),
                 qPrintable(text));
    }
    struct stat after
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(p.lockFile()).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(fileBytes(p.lockFile()), content);
    QCOMPARE(
        QDir(p.lockDir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
        QStringList{QFileInfo(p.lockFile()).fileName()}); // no temporary left
    // Its owner may: the same connect as root replaces it.
    QVERIFY2(p.port.OpenPort(), qPrintable(p.port.lastErrorDetail()));
    QCOMPARE(fileBytes(p.lockFile()), ourLock());
}

void TestPortLock::pidTakenByAnother_data()
{
    // The live process the lock names, as a stand-in of /proc shows it: its flags, when it
    // started against the lock file's time, its name, and whether it has the device open.
    QTest::addColumn<qulonglong>("flags");
    QTest::addColumn<double>("startedAfterLock"); // seconds; negative: before
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("holdsDevice");
    QTest::addColumn<bool>("refused");
    constexpr qulonglong kthread = 0x00200000;
    QTest::newRow("a kernel thread")
        << kthread << -3600.0 << QByteArray("kworker/0:1") << false << false;
    QTest::newRow("started an hour after the lock")
        << qulonglong(0x400000) << 3600.0 << QByteArray("minicom") << false << false;
    QTest::newRow("started within the clocks' margin")
        << qulonglong(0x400000) << 2.0 << QByteArray("minicom") << false << true;
    QTest::newRow("older than the lock, named like a kernel thread")
        << qulonglong(0x400000) << -3600.0 << QByteArray("kworker/0:1") << false << true;
    QTest::newRow("younger, with the device open")
        << qulonglong(0x400000) << 3600.0 << QByteArray("picocom") << true << true;
}

void TestPortLock::pidTakenByAnother()
{
    QFETCH(qulonglong, flags);
    QFETCH(double, startedAfterLock);
    QFETCH(QByteArray, name);
    QFETCH(bool, holdsDevice);
    QFETCH(bool, refused);
    LockedPort p;
    SystemRecords records;
    QVERIFY(p.isValid() && records.isValid());
    const qint64 live = live_.processId();
    const QByteArray content = usualLock(live);
    QVERIFY(writeFile(p.lockFile(), content));
    const time_t written = time(nullptr) - 7200;
    const timespec times[2] = {{written, 0}, {written, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(p.lockFile()).constData(), times, 0), 0);
    QVERIFY(records.addProcess(live, name,
                               holdsDevice ? QStringList{p.pty.slavePath()} : QStringList{}));
    QVERIFY(records.setProcessStat(live, flags, double(written) + startedAfterLock));

    QCOMPARE(serial::lockFileHolder(p.pty.slavePath()).isEmpty(), !refused);
    QCOMPARE(p.port.OpenPort(), !refused);
    if (refused) {
        // A live older holder keeps its lock, whatever it is called.
        QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
        QCOMPARE(p.port.busyHolders(), QList<qint64>{live});
        QCOMPARE(fileBytes(p.lockFile()), content);
        return;
    }
    QCOMPARE(fileBytes(p.lockFile()), ourLock());
    p.port.ClosePort();
    QVERIFY(!QFile::exists(p.lockFile()));
}

void TestPortLock::reusedPidLockOfAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("another user's lock file takes root to make");
    LockedPort p;
    SystemRecords records;
    QVERIFY(p.isValid() && records.isValid());
    QCOMPARE(::chmod(QFile::encodeName(p.lockDir.path()).constData(), 01777), 0);
    QCOMPARE(::chmod(QFile::encodeName(records.proc.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(p.pty.slavePath()).constData(), 0666), 0);
    const qint64 live = live_.processId();
    QVERIFY(writeFile(p.lockFile(), usualLock(live)));
    QVERIFY(records.addProcess(live, "kworker/0:1"));
    QVERIFY(records.setProcessStat(live, 0x00200000, double(time(nullptr) - 3600)));
    QCOMPARE(::seteuid(65534), 0);
    const auto backToRoot = qScopeGuard([] { QCOMPARE(::seteuid(0), 0); });
    if (::access(QFile::encodeName(p.lockFile()).constData(), R_OK) != 0)
        QSKIP("the temporary folder is closed to other users");
    QVERIFY(!p.port.OpenPort());
    QCOMPARE(p.port.lastErrorKind(), PortError::Busy);
    QCOMPARE(p.port.busyHolders(), QList<qint64>{}); // the kernel thread holds nothing
    const QString detail = p.port.lastErrorDetail();
    QVERIFY2(detail.contains(QStringLiteral("a stale lock file of root (its pid %1 now belongs to "
                                            "the kernel thread kworker/0:1) that this user may "
                                            "not remove")
                                 .arg(live)),
             qPrintable(detail));
    const QString text = serial::portFailureText(serial::portFailure(p.port));
    QCOMPARE(text.section(QLatin1Char('\n'), 1),
             QStringLiteral("Порт заперт устаревшим файлом блокировки пользователя root: номер "
                            "процесса %1 в нём теперь у потока ядра kworker/0:1, который "
                            "файлов блокировки не пишет, а удалить чужой файл эта программа не "
                            "может. Удалите его (sudo rm %2) и соединитесь снова.")
                 .arg(live)
                 .arg(p.lockFile()));
}

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_lockfile.moc"
