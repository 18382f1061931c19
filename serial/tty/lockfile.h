// SPDX-License-Identifier: GPL-3.0-or-later
// Lock files as other serial programs take them (LCK..<device> in /run/lock, holding the owner's
// process id), and who else has a device open, so that a refusal can name the holder.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace serial {

// What the bytes of a lock file say of its holder, as the other serial programs read them: a
// process id in decimal after any leading white space, whatever follows it (minicom's
// "      1234 minicom user", the pid, program and host lines of a program on Qt's serial
// module, the usual ten padded characters), or the four bytes of a binary int that some old
// programs write.
struct LockContent
{
    enum Kind {
        Pid,   // pid holds a process id, 1 to 2^31-1
        Empty, // nothing yet: its writer may be between creating and writing it
        NoPid, // no process id can be read from it: held, by a holder it does not name
    };
    Kind kind = Empty;
    qint64 pid = 0;
};
LockContent parseLockContent(QByteArrayView content);

// $COMTERM_LOCK_DIR when set and not empty, else /run/lock, else /var/lock.
QString lockFolder();

// <lock folder>/LCK..<device the path finally leads to>, named as minicom and Qt's serial module
// name it: the path under /dev with '/' made '_' (/dev/ttyUSB0 gives LCK..ttyUSB0, /dev/pts/9
// LCK..pts_9), so that every program and every link to the device take the same file.
QString lockFilePath(const QString &device);

// Who holds device by its lock file, other than this process: "process 1234 (minicom)", or
// for a lock that names no live process yet must be taken as held (one that is no regular
// file, cannot be read, has no readable pid, or is empty and only just made) a text saying so.
// Empty when there is no lock file, when it is stale or when it names this process (between
// two ports of one program, flock decides). A lock is stale when it is empty and not new, or
// when the process it names is gone or is not its writer: a kernel thread, or a process that
// started after the file was last written (with a margin for the clocks' grain) and has not
// got the device open. A live process older than the file keeps it, whatever its name.
// Nothing is removed. With pid, also the holder's process id (0 when none is named).
QString lockFileHolder(const QString &device, qint64 *pid = nullptr);

// A lock file of device that is stale (see lockFileHolder) and still there: another user's file in
// a folder that lets only its owner remove it (a sticky /run/lock), or one in a folder nobody may
// write. path is empty when there is none.
struct StaleLock
{
    // Why the process the file names is not its writer: gone, or its pid now another's.
    enum class Reuse {
        None,         // no process has the pid now
        KernelThread, // a kernel thread has it, and those hold no lock files
        StartedLater, // a process that started after the file was written has it
    };
    QString path;
    qint64 pid = 0; // the process it names, gone; 0 for an empty file
    Reuse reuse = Reuse::None;
    QString reusedBy;  // the name of the process that has the pid now, for a reused one
    uint owner = 0;    // the file's owner
    QString ownerName; // from the password database; empty when it has none there
};
StaleLock staleLockFile(const QString &device);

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

    // Writes our lock file for device, replacing a stale one. False, with the holder (see
    // lockFileHolder; pid 0 when none is named), when someone else holds it, or when something
    // planted in the folder keeps our file from being made or linked into place. True when it is
    // written, and also when the folder is missing or cannot be written: many systems give users
    // no write access there.
    bool take(const QString &device, QString *holder, qint64 *holderPid = nullptr);
    // Removes the lock file if it is still the one we wrote; nothing if none was written.
    void release();

private:
    QString path_;
    int fd_ = -1; // the file we linked into place, flocked while we hold it
};

} // namespace serial
