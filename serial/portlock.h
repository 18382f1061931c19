// SPDX-License-Identifier: GPL-3.0-or-later
// Lock files as other serial programs take them (LCK..<device> in /run/lock, holding the owner's
// process id), and who else has a device open, so that a refusal can name the holder.
#pragma once

#include <QList>
#include <QString>

namespace serial {

// The process id a lock file holds: decimal text (the usual ten characters padded with spaces,
// with or without a newline) or a binary int, as some old programs write it; 0 for none.
qint64 lockFilePid(const QByteArray &content);

// $COMTERM_LOCK_DIR when set and not empty, else /run/lock, else /var/lock.
QString lockFolder();

// <lock folder>/LCK..<name of the device that path finally leads to>, so that a program opening
// /dev/ttyUSB0 and one going through a link to it take the same file.
QString lockFilePath(const QString &device);

// The live process other than this one whose lock file holds device, as "process 1234
// (minicom)"; empty when there is no lock file, when it cannot be read, or when it names this
// process (between two ports of one program, flock decides). A lock file of a dead process, or
// one that names no process, is stale and is removed.
// With pid, also the holder's process id (0 when there is none).
QString lockFileHolder(const QString &device, qint64 *pid = nullptr);

// The processes that have device open, leaving out the descriptor ownFd of this program: "process
// 1234 (picocom)" or "this program (process 99)", joined by ", "; empty when none can be seen (a
// user who is not root sees only their own processes).
// With pids, also their process ids.
QString openersOf(const QString &device, int ownFd, QList<qint64> *pids = nullptr);

// "1234 (picocom)", or "1234" when the process's name cannot be read: for texts in any language.
QString describeProcess(qint64 pid);

// Our lock file on one device, from take() to release().
class PortLockFile
{
public:
    PortLockFile() = default;
    ~PortLockFile();
    PortLockFile(const PortLockFile &) = delete;
    PortLockFile &operator=(const PortLockFile &) = delete;

    // Writes our lock file for device. False, with the holder, when a live process other than
    // this one got there first. True when it is written, and also when the folder is missing or
    // cannot be written: many systems give users no write access there.
    bool take(const QString &device, QString *holder, qint64 *holderPid = nullptr);
    // Removes the lock file if it still names this process; nothing if none was written.
    void release();

private:
    QString path_;
};

} // namespace serial
