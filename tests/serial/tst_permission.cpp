// SPDX-License-Identifier: GPL-3.0-or-later
// Why a device may not be opened, told from its owner, group and mode and the user's groups:
// a table over made-up facts for every case, and one real refusal, a pseudo-terminal made 0600
// and opened by an unprivileged user.
#include "serial/CPDrv.h"
#include "serial/view/permissiontext.h"
#include "serial/view/portfailure.h"
#include "tests/common/ptypair.h"

#include <QTest>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using serial::AccessCase;
using serial::AccessFacts;

Q_DECLARE_METATYPE(AccessFacts)
Q_DECLARE_METATYPE(AccessCase)

namespace {

constexpr uid_t ivan = 1000;
constexpr gid_t ivansGroup = 1000, dialout = 20, uucp = 10;

// The device /dev/ttyUSB0 as root:dialout crw-rw----, and ivan in no group but his own.
AccessFacts facts()
{
    AccessFacts f;
    f.device = QStringLiteral("/dev/ttyUSB0");
    f.known = true;
    f.owner = 0;
    f.group = dialout;
    f.mode = S_IFCHR | 0660;
    f.ownerName = QStringLiteral("root");
    f.groupName = QStringLiteral("dialout");
    f.euid = ivan;
    f.egid = ivansGroup;
    f.userName = QStringLiteral("ivan");
    f.sessionGroups = {ivansGroup};
    f.databaseGroups = {ivansGroup};
    return f;
}

} // namespace

class TestPermission : public QObject
{
    Q_OBJECT
private slots:
    void reason_data();
    void reason();
    void unprivilegedUserOnA0600Pty();
};

void TestPermission::reason_data()
{
    QTest::addColumn<AccessFacts>("facts");
    QTest::addColumn<AccessCase>("kase");
    QTest::addColumn<QString>("text");

    QTest::newRow("not in the group") << facts() << AccessCase::NotInGroup
                                      << "Нет прав на устройство: пользователь ivan не входит в "
                                         "группу dialout, которой оно открыто (sudo adduser ivan "
                                         "dialout, затем войдите в систему заново).";
    AccessFacts f = facts();
    f.group = uucp;
    f.groupName = QStringLiteral("uucp");
    f.sessionGroups = {ivansGroup, dialout};
    QTest::newRow("in dialout, the device is another group's")
        << f << AccessCase::NotInGroup
        << "Нет прав на устройство: пользователь ivan не входит в группу uucp, которой оно открыто "
           "(sudo adduser ivan uucp, затем войдите в систему заново).";
    f = facts();
    f.databaseGroups = {ivansGroup, dialout};
    QTest::newRow("added to the group, session older")
        << f << AccessCase::NotInSession
        << "Нет прав на устройство: пользователь ivan входит в группу dialout, но этот сеанс начат "
           "до того, как его в неё добавили: выйдите из системы и войдите заново.";
    f.sessionGroups = f.databaseGroups;
    f.mode = S_IFCHR | 0600;
    QTest::newRow("in the group, mode gives it nothing")
        << f << AccessCase::ModeDenies
        << "Нет прав на устройство: его права не дают чтения и записи группе (владелец root, "
           "группа dialout, права 0600 (rw-------); права меняет sudo chmod g+rw /dev/ttyUSB0 или "
           "правило udev).";
    f.mode = S_IFCHR | 0640;
    QTest::newRow("in the group, read only")
        << f << AccessCase::ModeDenies
        << "Нет прав на устройство: его права не дают чтения и записи группе (владелец root, "
           "группа dialout, права 0640 (rw-r-----); права меняет sudo chmod g+rw /dev/ttyUSB0 или "
           "правило udev).";
    f = facts();
    f.egid = dialout; // the primary group counts as much as a supplementary one
    f.mode = S_IFCHR | 0606;
    QTest::newRow("primary group, others may but the group may not")
        << f << AccessCase::ModeDenies
        << "Нет прав на устройство: его права не дают чтения и записи группе (владелец root, "
           "группа dialout, права 0606 (rw----rw-); права меняет sudo chmod g+rw /dev/ttyUSB0 или "
           "правило udev).";
    f = facts();
    f.mode = S_IFCHR | 0600;
    QTest::newRow("root:dialout 0600, not in the group")
        << f << AccessCase::RootOnly
        << "Нет прав на устройство: открыть его может только root (владелец root, группа dialout, "
           "права 0600 (rw-------)). Доступ группе dialout даёт правило udev с GROUP=\"dialout\", "
           "MODE=\"0660\".";
    f.group = 0;
    f.groupName = QStringLiteral("root");
    f.sessionGroups = f.databaseGroups = {ivansGroup, dialout};
    QTest::newRow("root:root 0600, in dialout")
        << f << AccessCase::RootOnly
        << "Нет прав на устройство: открыть его может только root (владелец root, группа root, "
           "права 0600 (rw-------)). Доступ группе dialout даёт правило udev с GROUP=\"dialout\", "
           "MODE=\"0660\".";
    f = facts();
    f.owner = 1001;
    f.ownerName = QStringLiteral("olga");
    f.mode = S_IFCHR | 0600;
    QTest::newRow("another user's device")
        << f << AccessCase::ModeDenies
        << "Нет прав на устройство: его права не дают чтения и записи группе (владелец olga, "
           "группа dialout, права 0600 (rw-------); права меняет sudo chmod g+rw /dev/ttyUSB0 или "
           "правило udev).";
    f.owner = ivan;
    f.ownerName = QStringLiteral("ivan");
    f.mode = S_IFCHR | 0460;
    QTest::newRow("own device, owner may only read")
        << f << AccessCase::ModeDenies
        << "Нет прав на устройство: его права не дают чтения и записи даже владельцу (владелец "
           "ivan, группа dialout, права 0460 (r--rw----); chmod u+rw /dev/ttyUSB0).";
    f = facts();
    f.sessionGroups = {ivansGroup, dialout};
    QTest::newRow("the mode lets in: an ACL or a security module")
        << f << AccessCase::Other
        << "Нет прав на устройство, хотя его права пускают пользователя ivan (владелец root, "
           "группа dialout, права 0660 (rw-rw----)): доступ закрыт списком доступа (getfacl "
           "/dev/ttyUSB0) или модулем безопасности (AppArmor, SELinux).";
    f = facts();
    f.groupName.clear();
    f.group = 4242;
    f.userName.clear();
    QTest::newRow("ids without names")
        << f << AccessCase::NotInGroup
        << "Нет прав на устройство: пользователь 1000 не входит в группу 4242, которой оно "
           "открыто (sudo adduser 1000 4242, затем войдите в систему заново).";
    f = facts();
    f.known = false;
    QTest::newRow("device not seen") << f << AccessCase::Other
                                     << "Нет прав на устройство /dev/ttyUSB0 (ls -l покажет его "
                                        "владельца, группу и права).";
}

void TestPermission::reason()
{
    QFETCH(AccessFacts, facts);
    QFETCH(AccessCase, kase);
    QFETCH(QString, text);
    QCOMPARE(serial::accessCase(facts), kase);
    QCOMPARE(serial::accessReason(facts), text);
}

// A pseudo-terminal belongs to root, group tty; made 0600 it is root's alone. A child that
// has become nobody opens it through the component and reports the status label's text.
void TestPermission::unprivilegedUserOnA0600Pty()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to become another user");
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        QSKIP("no user nobody");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.error()));
    const QByteArray path = pty.slavePath().toLocal8Bit();
    QCOMPARE(::chown(path.constData(), 0, 0), 0);
    QCOMPARE(::chmod(path.constData(), 0600), 0);

    int out[2];
    QCOMPARE(::pipe(out), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        TCommPortDriver port;
        port.setPortName(path);
        const bool opened = port.OpenPort();
        const QByteArray text = serial::portFailureText(serial::portFailure(port)).toUtf8();
        if (::write(out[1], text.constData(), size_t(text.size())) != text.size())
            ::_exit(3);
        ::_exit(opened ? 1 : 0);
    }
    ::close(out[1]);
    QByteArray text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, n);
    ::close(out[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QString::fromUtf8(text),
             QStringLiteral("Не удалось соединиться с портом \"%1\".\nНет прав на устройство: "
                            "открыть его может только root (владелец root, группа root, права "
                            "0600 (rw-------)). Доступ группе dialout даёт правило udev с "
                            "GROUP=\"dialout\", MODE=\"0660\".")
                 .arg(pty.slavePath()));
}

QTEST_GUILESS_MAIN(TestPermission)
#include "tst_permission.moc"
