// SPDX-License-Identifier: GPL-3.0-or-later
// What decides whether the system lets this process open a device: the device's owner, group
// and mode and the process's user and groups, and which case of refusal they make.
#pragma once

#include <QList>
#include <QString>
#include <sys/types.h>

namespace serial {

// What decides who may open a device; plain values, so a test can make up any case.
struct AccessFacts
{
    QString device;     // as the port mapped to it
    bool known = false; // the device could be looked at; nothing below holds otherwise
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    QString ownerName; // by the user and group databases; empty for an id with no name
    QString groupName;
    uid_t euid = 0; // the process's effective user and group, which the kernel checks
    gid_t egid = 0;
    QString userName;
    QList<gid_t> sessionGroups;  // the supplementary groups the process has (getgroups)
    QList<gid_t> databaseGroups; // the groups the user has in the group database (getgrouplist)
};

enum class AccessCase {
    NotInGroup,   // the device's group may open it; the user is not in that group
    NotInSession, // the user is in the group by the database, but this session began before
    ModeDenies,   // the mode gives the class the process falls in (owner or group) nothing
    RootOnly,     // owned by root, and neither its group nor anyone else may open it
    Other,        // the facts are not known, or the mode would let the process in
};

// The facts of device (links followed) and of this process.
AccessFacts accessFacts(const QString &device);

AccessCase accessCase(const AccessFacts &facts);

} // namespace serial
