// SPDX-License-Identifier: GPL-3.0-or-later
// Test fixtures around pseudo-terminals: a pty pair whose slave stands in for a serial device
// (the test plays the device on the master), and a temporary ports folder that maps COMn names.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTemporaryDir>
#include <optional>

// An openpty pair. The master is raw and non-blocking. The pair's own slave descriptor stays
// open until closeSlave() (or the end), so the master never sees a hang-up between two opens
// of the port by the code under test.
//
// Note: termios calls on a master act on its slave. Configure the pair before the code under
// test opens the slave, never after (that would overwrite the port's settings).
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return master_ >= 0; }
    QString error() const { return error_; }
    int masterFd() const { return master_; }
    int slaveFd() const { return slave_; }
    // /dev/pts/N; still valid as a name after closeMaster (the device is then gone).
    QString slavePath() const { return slavePath_; }

    // Reads from the master until `count` bytes came or timeoutMs passed, handling Qt events
    // meanwhile (so timers of the code under test run); returns what came.
    QByteArray readMaster(qsizetype count, int timeoutMs = 2000);
    // Reads everything that arrives until the line has been quiet for quietMs (or timeoutMs
    // passed), handling Qt events meanwhile.
    QByteArray readMasterUntilQuiet(int quietMs = 100, int timeoutMs = 2000);
    // Writes all of data to the master, waiting for room (and handling Qt events) up to
    // timeoutMs; false if not all of it went.
    bool writeMaster(QByteArrayView data, int timeoutMs = 2000);
    // Fills the slave's output path (the master stops reading) until a write from the slave
    // side would block; returns the bytes it took. Uses the pair's own slave descriptor.
    qsizetype fillFromSlave();
    // Fills it for good: the kernel moves what the slave wrote on to the master's side a little
    // later, making room again, so the pty is full only once a fill has found no room a few
    // times over. Handles Qt events meanwhile; returns the bytes it took.
    qsizetype fillUntilFull();
    // Throws away whatever waits on the master.
    void drainMaster();

    // A lost device: the slave side is hung up, its reads give EOF and its writes EIO.
    void closeMaster();
    void closeSlave();

private:
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    QString error_;
};

// A temporary folder that the environment variable `name` names while the object lives (the
// adapters' by-id folder, the lock folder, XDG_CONFIG_HOME); the earlier value comes back after.
class ScopedFolderVariable
{
public:
    explicit ScopedFolderVariable(const char *name);
    ~ScopedFolderVariable();
    ScopedFolderVariable(const ScopedFolderVariable &) = delete;
    ScopedFolderVariable &operator=(const ScopedFolderVariable &) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    // Makes path()/entry a symbolic link to target (replacing an earlier one).
    bool link(const QString &entry, const QString &target);
    void unlink(const QString &entry);

private:
    QByteArray name_;
    QTemporaryDir dir_;
    std::optional<QByteArray> saved_;
};

// A temporary XDG_CONFIG_HOME with an empty comterm/ports folder, restored on destruction.
class ScopedPortsFolder
{
public:
    ScopedPortsFolder();

    bool isValid() const { return home_.isValid(); }
    QString configHome() const { return home_.path(); }
    // <configHome>/comterm/ports
    QString folder() const;
    // Makes COM<n> a symbolic link to target (replacing an earlier one).
    bool link(int n, const QString &target);
    void unlink(int n);

private:
    ScopedFolderVariable home_{"XDG_CONFIG_HOME"};
};
