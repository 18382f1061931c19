// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tty/permission.h"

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

} // namespace serial
