// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/view/permissiontext.h"

#include <sys/stat.h>

namespace serial {

namespace {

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
