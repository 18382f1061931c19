// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing a port with the serial programs a user would run beside us, run as they are: minicom
// and a program on Qt's serial module. Each must refuse a port the other holds and leave the
// other's live lock file alone. They use the system's lock folder, so the test runs in a mount
// namespace of its own with a fresh tmpfs over /run/lock (and /var/lock): the machine's lock
// folder is never written.
#include "serial/CPDrv.h"
#include "serial/tty/lockfile.h"
#include "tests/common/ptypair.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using serial::PortError;

namespace {

// Why the private lock folder could not be made; empty when it is in place.
QString namespaceError;

QString privateLockFolders()
{
    const auto failed = [](const char *what) {
        return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                            QString::fromLocal8Bit(strerror(errno)));
    };
    if (::unshare(CLONE_NEWNS) != 0)
        return failed("unshare(CLONE_NEWNS)");
    // Nothing mounted here may reach the machine's own namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making / private");
    if (::mount("tmpfs", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failed("mounting a tmpfs on /run/lock");
    struct stat st
    {
    };
    // Where /var/lock is a folder of its own, it shows the same tmpfs.
    if (::lstat("/var/lock", &st) == 0 && S_ISDIR(st.st_mode) &&
        ::mount("/run/lock", "/var/lock", nullptr, MS_BIND, nullptr) != 0)
        return failed("binding /var/lock");
    return {};
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ino_t inodeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A lock file as the log shows it: "      4711\nminicom\n" becomes "      4711\\nminicom\\n".
QByteArray shown(const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes)
        out += c == '\n' ? QByteArray("\\n")
                         : (c >= 0x20 && c < 0x7f ? QByteArray(1, c)
                                                  : "\\x" + QByteArray::number(uchar(c), 16));
    return out;
}

// A peer process and what it printed.
struct Peer
{
    QProcess process;
    qint64 program = 0; // minicom under script, which outlives script's end
    QString lock;       // the program's lock file
    ~Peer() { stop(); }
    void stop()
    {
        // Killed, and its lock file removed here: asked to end, minicom takes seconds to hang
        // up the line.
        if (program > 0 && ::kill(pid_t(program), SIGKILL) == 0) {
            QFile::remove(lock);
            program = 0;
        }
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Starts the peer ("minicom" or "qt") on device. minicom runs in a pseudo-terminal of
// script(1): it wants a terminal to draw on.
void startPeer(Peer &peer, const QString &name, const QString &device)
{
    if (name == QLatin1String("minicom")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
        peer.process.setProcessEnvironment(env);
        peer.process.start(QStringLiteral("script"),
                           {QStringLiteral("-qfec"), QStringLiteral("minicom -D ") + device,
                            QStringLiteral("/dev/null")});
    } else {
        peer.process.start(QStringLiteral(QTSERIALPEER_EXECUTABLE), {device});
    }
}

} // namespace

class TestPeers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void peerHoldsWeRefuse_data();
    void peerHoldsWeRefuse();
    void weHoldPeerRefuses_data();
    void weHoldPeerRefuses();
};

void TestPeers::initTestCase()
{
    if (!namespaceError.isEmpty())
        QSKIP(qPrintable(
            QStringLiteral("no private lock folder (%1); run as root").arg(namespaceError)));
    qunsetenv("COMTERM_LOCK_DIR");
    QCOMPARE(serial::lockFolder(), QStringLiteral("/run/lock"));
}

void TestPeers::init()
{
    if (QByteArray(QTest::currentDataTag()).startsWith("minicom") &&
        QStandardPaths::findExecutable(QStringLiteral("minicom")).isEmpty())
        QSKIP("minicom is not installed");
}

void TestPeers::peerHoldsWeRefuse_data()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("minicom") << QStringLiteral("minicom");
    QTest::newRow("Qt's serial module") << QStringLiteral("qt");
}

void TestPeers::peerHoldsWeRefuse()
{
    QFETCH(QString, peer);
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString lock = serial::lockFilePath(pty.slavePath());
    Peer holder;
    startPeer(holder, peer, pty.slavePath());
    QVERIFY(holder.process.waitForStarted());
    // Written and closed: every peer writes its lock in one go.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(lock).endsWith('\n'), 5000);
    const QByteArray written = fileBytes(lock);
    const ino_t inode = inodeOf(lock);
    qInfo("%s wrote %s: \"%s\"", qPrintable(peer), qPrintable(QFileInfo(lock).fileName()),
          shown(written).constData());
    const qint64 pid = serial::parseLockContent(written).pid;
    QVERIFY(pid > 0 && ::kill(pid_t(pid), 0) == 0);
    if (pid != holder.process.processId()) {
        holder.program = pid;
        holder.lock = lock;
    }

    TCommPortDriver port;
    port.setPortName(QFile::encodeName(pty.slavePath()));
    QVERIFY(!port.OpenPort());
    QCOMPARE(port.lastErrorKind(), PortError::Busy);
    QCOMPARE(port.busyHolders(), QList<qint64>{pid});
    qInfo("we answered: %s", qPrintable(port.lastErrorDetail()));
    QCOMPARE(fileBytes(lock), written);
    QCOMPARE(inodeOf(lock), inode);
}

void TestPeers::weHoldPeerRefuses_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("age"); // seconds our lock is made to look old
    QTest::newRow("minicom") << QStringLiteral("minicom") << 0;
    QTest::newRow("Qt's serial module") << QStringLiteral("qt") << 0;
    // Such a program takes an old lock for stale unless its holder keeps it flocked.
    QTest::newRow("Qt's serial module, a lock an hour old") << QStringLiteral("qt") << 3600;
}

void TestPeers::weHoldPeerRefuses()
{
    QFETCH(QString, peer);
    QFETCH(int, age);
    if (peer == QLatin1String("minicom") && QStandardPaths::findExecutable(peer).isEmpty())
        QSKIP("minicom is not installed");
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString lock = serial::lockFilePath(pty.slavePath());
    TCommPortDriver port;
    port.setPortName(QFile::encodeName(pty.slavePath()));
    QVERIFY2(port.OpenPort(), qPrintable(port.lastErrorDetail()));
    if (age) {
        const timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(lock).constData(), times, 0), 0);
    }
    const QByteArray ours = fileBytes(lock);
    const ino_t inode = inodeOf(lock);
    qInfo("we wrote %s: \"%s\"", qPrintable(QFileInfo(lock).fileName()), shown(ours).constData());

    Peer other;
    startPeer(other, peer, pty.slavePath());
    other.process.closeWriteChannel(); // the Qt peer holds a port it gets until its input ends
    QVERIFY(other.process.waitForFinished(10000));
    const QByteArray said = other.process.readAllStandardOutput();
    qInfo("%s answered (exit code %d): %s", qPrintable(peer), other.process.exitCode(),
          shown(said.trimmed()).constData());
    QVERIFY(other.process.exitCode() != 0);
    QVERIFY2(said.contains(peer == QLatin1String("minicom") ? "is locked" : "refused"),
             said.constData());
    QVERIFY(port.IsOpen());
    QCOMPARE(fileBytes(lock), ours);
    QCOMPARE(inodeOf(lock), inode);
    port.ClosePort();
    QVERIFY(!QFile::exists(lock));
}

int main(int argc, char *argv[])
{
    // Before any thread starts: the mount namespace is then the whole process's, and the peers
    // it starts inherit it.
    namespaceError = privateLockFolders();
    QCoreApplication app(argc, argv);
    TestPeers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_peers.moc"
