// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start: Qt's own options on the command line change nothing, and a start
// without a desktop session, or with one that cannot be used, is named for what it lacks (the
// latter through the program itself). The application is built here, as
// main() builds it, from a command line full of Qt options. On an X server the window's images
// go through the socket, not through memory shared with the server, unless the user says so.
#include "ui/commandline.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void qtOptionsHaveNoEffect();
    void missingDesktop_data();
    void missingDesktop();
    void unusableDesktop_data();
    void unusableDesktop();
    void backingStoreOnX11();
};

namespace {

// Arrays rather than pointers to literals, because argv is char ** and a string literal does not
// convert to char *.
char program[] = "comterm";
char reverse[] = "-reverse";
char styleOption[] = "-style";
char styleName[] = "windows";
char platformOption[] = "-platform";
char platformName[] = "minimal";
// Laid out like a real argv: the closing nullptr is not counted, so main() passes std::size(given)
// - 1, which is 6.
char *given[] = {program, reverse, styleOption, styleName, platformOption, platformName, nullptr};

} // namespace

void TestCommandLine::qtOptionsHaveNoEffect()
{
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    // compare() returns 0 for equal names, so the check passes on any other value, that is, when
    // the style is not "windows".
    QVERIFY2(QApplication::style()->name().compare(QLatin1String("windows"), Qt::CaseInsensitive),
             qPrintable(QApplication::style()->name()));
    // ctest names the platform through QT_QPA_PLATFORM; -platform would have overridden it.
    QCOMPARE(QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORM"));
    QCOMPARE(QCoreApplication::arguments(), QStringList{QStringLiteral("comterm")});
}

void TestCommandLine::missingDesktop_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<bool>("missing");
    QTest::newRow("X11") << QByteArray() << QByteArray(":0") << QByteArray() << false;
    QTest::newRow("Wayland") << QByteArray() << QByteArray() << QByteArray("wayland-0") << false;
    QTest::newRow("platform by hand")
        << QByteArray("offscreen") << QByteArray() << QByteArray() << false;
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << true;
}

void TestCommandLine::missingDesktop()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, missing);
    const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
    // An empty value removes the variable instead of setting it blank, so the "nothing" row runs
    // with all three absent.
    auto set = [](const char *name, const QByteArray &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("QT_QPA_PLATFORM", platform);
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
    // The leading :: is needed: inside this class the plain name finds the test slot, not the
    // function under test.
    const QString why = ::missingDesktop();
    // Put back before the checks, because a failing QCOMPARE returns from the slot at once.
    qputenv("QT_QPA_PLATFORM", saved);
    QCOMPARE(why.isEmpty(), !missing);
    if (missing)
        QVERIFY2(why.contains(QLatin1String("DISPLAY")), qPrintable(why));
}

// A display number nothing listens on.
QByteArray deadDisplay()
{
    // A display counts as taken while its socket file exists: with X97 and X98 present the result
    // is ":99".
    int n = 97;
    while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
        ++n;
    return ':' + QByteArray::number(n);
}

void TestCommandLine::unusableDesktop_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QString>("reason");
    // Asked once, so the environment of the child and the text expected from it name the same
    // display.
    const QByteArray dead = deadDisplay();
    const QString deadAnswer =
        QStringLiteral("the X display \"%1\" does not answer").arg(QString::fromLatin1(dead));
    QTest::newRow("X11 display that does not answer")
        << QByteArray("xcb") << dead << QByteArray() << deadAnswer;
    QTest::newRow("the same, platform left to Qt")
        << QByteArray() << dead << QByteArray() << deadAnswer;
    // No display is set here either, so the row also shows that the bad plugin name is what gets
    // reported.
    QTest::newRow("no such platform plugin")
        << QByteArray("nosuchplugin") << QByteArray() << QByteArray()
        << QStringLiteral("QT_QPA_PLATFORM names no platform plugin \"nosuchplugin\"");
    // Where qt6-wayland is installed its plugin says more on standard error, by itself.
    QTest::newRow("Wayland display that does not answer")
        << QByteArray("wayland;xcb") << QByteArray() << QByteArray("wayland-77")
        << QStringLiteral("no X display");
}

void TestCommandLine::unusableDesktop()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(QString, reason);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_RUNTIME_DIR is not set again below: a bare name such as "wayland-77" is looked up in
    // that folder, and the tester's own session must not be found there.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    // Skipping an empty value is enough here, as the variables were removed from the copy above.
    const auto set = [&env](const char *name, const QByteArray &value) {
        if (!value.isEmpty())
            env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    };
    set("QT_QPA_PLATFORM", platform);
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
    QProcess comterm;
    comterm.setProcessEnvironment(env);
    comterm.start(QStringLiteral(COMTERM_EXECUTABLE), {});
    // False both when the program could not be started and when it still runs after 20 seconds.
    QVERIFY(comterm.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(comterm.readAllStandardError());
    QCOMPARE(comterm.exitStatus(), QProcess::NormalExit); // no abort, no core
    QCOMPARE(comterm.exitCode(), 1);
    QVERIFY2(err.startsWith(QLatin1String("comterm: cannot show the window: ")), qPrintable(err));
    QVERIFY2(err.count(QLatin1Char('\n')) == 1 && err.endsWith(QLatin1Char('\n')), qPrintable(err));
    QVERIFY2(err.contains(reason), qPrintable(err));
}

namespace {

// Whether the process maps memory it shares with another for writing: the backing store's
// image that the X server reads (a memory file the server made, or a System V segment). The
// program maps nothing else so; fonts' caches are shared read-only.
bool mapsSharedImage(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (line.split(' ').value(1) == "rw-s")
            return true;
    return false;
}

} // namespace

// Each window runs on an X server of the test's own; the one told to keep Qt's shared memory
// shows that such an image would be seen here.
void TestCommandLine::backingStoreOnX11()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is missing");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
    QByteArray number;
    QDeadlineTimer started(10000);
    while (!number.contains('\n') && !started.hasExpired() && xvfb.state() != QProcess::NotRunning)
        if (xvfb.waitForReadyRead(100))
            number += xvfb.readAllStandardOutput();
    QVERIFY2(number.contains('\n'), "Xvfb did not start");

    struct Run
    {
        const char *name;
        QList<std::pair<QString, QString>> env;
        bool shared;
    };
    const std::vector<Run> runs{
        {"as it comes", {}, false},
        {"Qt's shared memory asked for", {{"COMTERM_XCB_MITSHM", "1"}}, true},
        {"the user's QT_XCB_NO_MITSHM=0", {{"QT_XCB_NO_MITSHM", "0"}}, false},
        {"the user's QT_XCB_NO_MITSHM wins",
         {{"QT_XCB_NO_MITSHM", "1"}, {"COMTERM_XCB_MITSHM", "1"}},
         false},
    };
    std::vector<std::unique_ptr<QProcess>> windows;
    for (const Run &run : runs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_XCB_NO_MITSHM", "COMTERM_XCB_MITSHM", "WAYLAND_DISPLAY",
                                 "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"),
                   QLatin1Char(':') + QString::fromLatin1(number.trimmed()));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        for (const auto &[name, value] : run.env)
            env.insert(name, value);
        auto &p = windows.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(COMTERM_EXECUTABLE), {});
        QVERIFY(p->waitForStarted());
    }
    // The window that shares memory has painted by the time it maps the image; the others,
    // started with it, have had a second more.
    QTRY_VERIFY_WITH_TIMEOUT(mapsSharedImage(windows[1]->processId()), 15000);
    QTest::qWait(1000);
    for (size_t i = 0; i < runs.size(); ++i) {
        QVERIFY2(windows[i]->state() == QProcess::Running, runs[i].name);
        QVERIFY2(mapsSharedImage(windows[i]->processId()) == runs[i].shared, runs[i].name);
    }
    for (auto &p : windows) {
        p->terminate();
        p->waitForFinished(5000);
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

// Takes the place of QTEST_MAIN, which would build the application from the real arguments. Those
// still go to qExec(), so the test's own options keep working.
int main(int argc, char **argv)
{
    QtCommandLine qtCommandLine(int(std::size(given)) - 1, given);
    // Checked before any test runs, and order counts: an option and its value are separate entries
    // in the list.
    if (qtCommandLine.ignored() !=
        QStringList{"-reverse", "-style", "windows", "-platform", "minimal"}) {
        qCritical("the left-out arguments are not the ones given: %s",
                  qPrintable(qtCommandLine.ignored().join(QLatin1Char(' '))));
        return 1;
    }
    // QApplication keeps references to argc and argv, so qtCommandLine has to outlive it; being
    // declared first, it is destroyed last.
    QApplication app(qtCommandLine.argc(), qtCommandLine.argv());
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
