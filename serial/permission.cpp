// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/permission.h"

#include <QByteArray>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace serial {

namespace {

// Both are needed: the component opens for reading and writing.
constexpr mode_t ownerRw = S_IRUSR | S_IWUSR;
constexpr mode_t groupRw = S_IRGRP | S_IWGRP;
constexpr mode_t otherRw = S_IROTH | S_IWOTH;

QString userName(uid_t uid)
{
    const passwd *pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString groupName(gid_t gid)
{
    const group *gr = ::getgrgid(gid);
    return gr ? QString::fromLocal8Bit(gr->gr_name) : QString();
}

QString nameOr(const QString &name, unsigned id)
{
    return name.isEmpty() ? QString::number(id) : name;
}

// "0660 (rw-rw----)", as chmod takes it and ls shows it.
QString modeText(mode_t mode)
{
    QString bits;
    for (int shift = 6; shift >= 0; shift -= 3) {
        bits += mode & (S_IROTH << shift) ? QLatin1Char('r') : QLatin1Char('-');
        bits += mode & (S_IWOTH << shift) ? QLatin1Char('w') : QLatin1Char('-');
        bits += mode & (S_IXOTH << shift) ? QLatin1Char('x') : QLatin1Char('-');
    }
    return QStringLiteral("%1 (%2)").arg(mode & 07777, 4, 8, QLatin1Char('0')).arg(bits);
}

QString ownership(const AccessFacts &f)
{
    return QStringLiteral("владелец %1, группа %2, права %3")
        .arg(nameOr(f.ownerName, f.owner), nameOr(f.groupName, f.group), modeText(f.mode));
}

} // namespace

AccessFacts accessFacts(const QString &device)
{
    AccessFacts f;
    f.device = device;
    f.euid = ::geteuid();
    f.egid = ::getegid();
    f.userName = userName(f.euid);

    std::vector<gid_t> groups(std::max(0, ::getgroups(0, nullptr)));
    const int n = ::getgroups(int(groups.size()), groups.data());
    for (int i = 0; i < n; ++i)
        f.sessionGroups << groups[size_t(i)];

    if (const passwd *pw = ::getpwuid(f.euid)) {
        int count = 0;
        ::getgrouplist(pw->pw_name, pw->pw_gid, nullptr, &count);
        std::vector<gid_t> listed(size_t(std::max(count, 0)));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, listed.data(), &count) >= 0)
            for (int i = 0; i < count; ++i)
                f.databaseGroups << listed[size_t(i)];
    }

    struct stat st = {};
    if (::stat(device.toLocal8Bit().constData(), &st) == 0) {
        f.known = true;
        f.owner = st.st_uid;
        f.group = st.st_gid;
        f.mode = st.st_mode;
        f.ownerName = userName(st.st_uid);
        f.groupName = groupName(st.st_gid);
    }
    return f;
}

AccessCase accessCase(const AccessFacts &f)
{
    if (!f.known || f.euid == 0)
        return AccessCase::Other;
    // The kernel checks one class only: the owner's bits for the owner, the group's for a
    // member of the group, the others' for everyone else.
    if (f.euid == f.owner)
        return (f.mode & ownerRw) == ownerRw ? AccessCase::Other : AccessCase::ModeDenies;
    const bool inSession = f.egid == f.group || f.sessionGroups.contains(f.group);
    if (inSession)
        return (f.mode & groupRw) == groupRw ? AccessCase::Other : AccessCase::ModeDenies;
    if ((f.mode & otherRw) == otherRw)
        return AccessCase::Other;
    const bool inDatabase = f.databaseGroups.contains(f.group);
    if ((f.mode & groupRw) == groupRw)
        return inDatabase ? AccessCase::NotInSession : AccessCase::NotInGroup;
    // Joining the group would not help either.
    if (inDatabase || f.owner != 0)
        return AccessCase::ModeDenies;
    return AccessCase::RootOnly;
}

QString accessReason(const AccessFacts &f)
{
    const QString user = nameOr(f.userName, f.euid);
    const QString group = nameOr(f.groupName, f.group);
    switch (accessCase(f)) {
    case AccessCase::NotInGroup:
        return QStringLiteral("Нет прав на устройство: пользователь %1 не входит в группу %2, "
                              "которой оно открыто (sudo adduser %1 %2, затем войдите в систему "
                              "заново).")
            .arg(user, group);
    case AccessCase::NotInSession:
        return QStringLiteral("Нет прав на устройство: пользователь %1 входит в группу %2, но "
                              "этот сеанс начат до того, как его в неё добавили: выйдите из "
                              "системы и войдите заново.")
            .arg(user, group);
    case AccessCase::ModeDenies:
        if (f.euid == f.owner)
            return QStringLiteral("Нет прав на устройство: его права не дают чтения и записи "
                                  "даже владельцу (%1; chmod u+rw %2).")
                .arg(ownership(f), f.device);
        return QStringLiteral("Нет прав на устройство: его права не дают чтения и записи группе "
                              "(%1; права меняет sudo chmod g+rw %2 или правило udev).")
            .arg(ownership(f), f.device);
    case AccessCase::RootOnly:
        return QStringLiteral("Нет прав на устройство: открыть его может только root (%1). "
                              "Доступ группе dialout даёт правило udev с GROUP=\"dialout\", "
                              "MODE=\"0660\".")
            .arg(ownership(f));
    case AccessCase::Other:
        break;
    }
    if (!f.known)
        return QStringLiteral("Нет прав на устройство %1 (ls -l покажет его владельца, группу и "
                              "права).")
            .arg(f.device);
    return QStringLiteral("Нет прав на устройство, хотя его права пускают пользователя %1 (%2): "
                          "доступ закрыт списком доступа (getfacl %3) или модулем безопасности "
                          "(AppArmor, SELinux).")
        .arg(user, ownership(f), f.device);
}

} // namespace serial
