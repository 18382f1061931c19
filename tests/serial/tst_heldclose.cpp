// SPDX-License-Identifier: GPL-3.0-or-later
// The close that output which cannot go does not hold, whatever the program or a library has
// done with signals, and in a process that may start no thread. A TCP socket that lingers over
// data its peer does not read stands in for a tty whose output is held: its close waits, up to
// its linger time of 30 s, in the same way a signal ends. Each case runs in a process of its
// own, as signal dispositions are the process's.
#include "serial/tty/heldclose.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int> foreignCalls{0};
void foreignHandler(int)
{
    ++foreignCalls;
}

// A connected socket on 127.0.0.1 whose peer reads nothing, its send queue full and set to
// linger 30 s: its close waits. -1 when it could not be made.
int lingeringSocket()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return -1;
    // The peer stays in the accept queue, its receive buffer as small as may be: never read.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const char junk[4096] = {};
    for (int quiet = 0; quiet < 20;) {
        if (::send(fd, junk, sizeof junk, MSG_NOSIGNAL) > 0)
            quiet = 0;
        else if (errno == EAGAIN)
            ++quiet, usleep(5000);
        else
            return -1;
    }
    fcntl(fd, F_SETFL, 0);
    const linger wait{1, 30};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &wait, sizeof wait);
    return fd;
}

// The signal state of each case, made before the close.
void prepare(const QByteArray &how)
{
    struct sigaction sa
    {
    };
    sigemptyset(&sa.sa_mask);
    if (how == "claimed") {
        sa.sa_handler = foreignHandler;
        sigaction(SIGRTMIN + 1, &sa, nullptr);
    } else if (how == "ignored") {
        sa.sa_handler = SIG_IGN;
        sigaction(SIGRTMIN + 1, &sa, nullptr);
    } else if (how == "blocked") {
        sigset_t all;
        sigemptyset(&all);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            sigaddset(&all, sig);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    } else if (how == "no threads") {
        // Root is not held to RLIMIT_NPROC: another user, one with no processes, is.
        const rlimit one{1, 1};
        setrlimit(RLIMIT_NPROC, &one);
        if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0))
            std::fprintf(stderr, "could not leave root: %s\n", std::strerror(errno));
    }
}

// One case: 0 when the close ended within its bound and touched no handler but its own.
int closeCase(const QByteArray &how)
{
    prepare(how);
    // The claimed signal is taken over by a library after the first close.
    if (how == "taken later") {
        const int fd = lingeringSocket();
        if (fd < 0)
            return 2;
        serial::closeWithin(fd, 100);
        struct sigaction sa
        {
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = foreignHandler;
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
            struct sigaction now
            {
            };
            if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL)
                sigaction(sig, &sa, nullptr);
        }
    }
    const int fd = lingeringSocket();
    if (fd < 0)
        return 2;
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    QElapsedTimer t;
    t.start();
    serial::closeWithin(fd, 100);
    const qint64 took = t.elapsed();
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    std::printf("closed in %lld ms\n", took);
    if (fcntl(fd, F_GETFD) != -1)
        return 3; // not closed
    if (took > 3000)
        return 4;
    if (foreignCalls != 0)
        return 5;
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        if (sigismember(&before, sig) != sigismember(&after, sig))
            return 6; // the thread's mask not given back
    return 0;
}

} // namespace

class TestHeldClose : public QObject
{
    Q_OBJECT
private slots:
    void endsWithinItsBound_data();
    void endsWithinItsBound();
};

void TestHeldClose::endsWithinItsBound_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::newRow("nothing else") << QByteArray("plain");
    QTest::newRow("SIGRTMIN+1 handled by the program") << QByteArray("claimed");
    QTest::newRow("SIGRTMIN+1 ignored") << QByteArray("ignored");
    QTest::newRow("real-time signals blocked in the closing thread") << QByteArray("blocked");
    QTest::newRow("its signal taken by a library after a close") << QByteArray("taken later");
    QTest::newRow("no thread can be started") << QByteArray("no threads");
}

void TestHeldClose::endsWithinItsBound()
{
    // The close waits 30 s for the socket's output unless interrupted: it ends in about 100 ms.
    QFETCH(QByteArray, how);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--close-case"), QString::fromLatin1(how)});
    QElapsedTimer t;
    t.start();
    QVERIFY(child.waitForFinished(40000));
    const QByteArray said = child.readAllStandardOutput().trimmed();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    if (child.exitCode() == 2)
        QFAIL("no lingering socket could be made");
    QVERIFY2(child.exitCode() == 0,
             qPrintable(QStringLiteral("case failed with %1: %2 (after %3 ms)")
                            .arg(child.exitCode())
                            .arg(QString::fromLatin1(said))
                            .arg(t.elapsed())));
}

int main(int argc, char **argv)
{
    // Ended without the exit's handlers: a leak checker's, which starts a thread, cannot in a
    // process at its limit.
    if (argc == 3 && std::strcmp(argv[1], "--close-case") == 0) {
        const int result = closeCase(argv[2]);
        std::fflush(stdout);
        _exit(result);
    }
    QCoreApplication app(argc, argv);
    TestHeldClose test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_heldclose.moc"
