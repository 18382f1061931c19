// SPDX-License-Identifier: GPL-3.0-or-later
// The watch on the way to a COM name's device: which folders it watches (the links it follows,
// a folder yet to be made by its nearest ancestor, no pseudo-terminal folder), and that it tells
// a device coming back however the links reappear, udev's folders made anew included.
#include "serial/names/watch.h"
#include "tests/common/ptypair.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

class TestPortWatch : public QObject
{
    Q_OBJECT

private slots:
    void foldersFollowTheLinks();
    void deviceBack_data();
    void deviceBack();
};

// COM3 -> by-id link -> pty: the ports folder, the by-id folder, the by-path folder's nearest
// existing ancestor, the link's own folder; never /dev/pts, which every new terminal changes.
void TestPortWatch::foldersFollowTheLinks()
{
    ScopedPortsFolder ports;
    ScopedFolderVariable byId("COMTERM_SERIAL_BY_ID");
    ScopedFolderVariable base("COMTERM_TEST_BASE");
    const QString byPath = base.path() + QStringLiteral("/serial/by-path");
    qputenv("COMTERM_SERIAL_BY_PATH", byPath.toLocal8Bit());
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(byId.link(QStringLiteral("usb-board-if00"), pty.slavePath()));
    QVERIFY(ports.link(3, byId.path() + QStringLiteral("/usb-board-if00")));

    const QStringList folders = serial::foldersOnTheWay("\\\\.\\COM3");
    qunsetenv("COMTERM_SERIAL_BY_PATH");
    QCOMPARE(folders, (QStringList{ports.folder(), byId.path(), base.path()}));
    QCOMPARE(serial::devicePresent("\\\\.\\COM3"), true);
    pty.closeMaster();
    pty.closeSlave();
    QCOMPARE(serial::devicePresent("\\\\.\\COM3"), false); // a dangling link is no device
}

void TestPortWatch::deviceBack_data()
{
    QTest::addColumn<bool>("folderGone"); // udev removes by-id with the last adapter
    QTest::newRow("its link made again") << false;
    QTest::newRow("udev's folder made again") << true;
}

void TestPortWatch::deviceBack()
{
    QFETCH(bool, folderGone);
    ScopedPortsFolder ports;
    ScopedFolderVariable base("COMTERM_TEST_BASE");
    const QString byId = base.path() + QStringLiteral("/serial/by-id");
    QVERIFY(QDir().mkpath(byId));
    qputenv("COMTERM_SERIAL_BY_ID", byId.toLocal8Bit());
    const QString link = byId + QStringLiteral("/usb-board-if00");
    QVERIFY(ports.link(3, link));

    serial::PortWatch watch;
    watch.setSettleMs(20);
    QSignalSpy changed(&watch, &serial::PortWatch::changed);
    if (folderGone)
        QVERIFY(QDir(base.path() + QStringLiteral("/serial")).removeRecursively());
    watch.watch("\\\\.\\COM3");
    QTest::qWait(100);
    changed.clear();
    QVERIFY(!serial::devicePresent("\\\\.\\COM3"));

    PtyPair pty;
    QVERIFY(pty.isValid());
    // Made a level at a time, as udev does, each a moment after the last.
    if (folderGone) {
        QVERIFY(QDir().mkdir(base.path() + QStringLiteral("/serial")));
        QTest::qWait(60);
        QVERIFY(QDir().mkdir(byId));
        QTest::qWait(60);
    }
    QVERIFY(QFile::link(pty.slavePath(), link));
    QTRY_VERIFY(serial::devicePresent("\\\\.\\COM3") && !changed.isEmpty() &&
                watch.folders().contains(byId));
    // Stopped, it tells nothing more.
    watch.stop();
    QVERIFY(watch.folders().isEmpty());
    QTest::qWait(100);
    changed.clear();
    QFile::remove(link);
    QTest::qWait(100);
    QVERIFY(changed.isEmpty());
    qunsetenv("COMTERM_SERIAL_BY_ID");
}

QTEST_MAIN(TestPortWatch)
#include "tst_portwatch.moc"
