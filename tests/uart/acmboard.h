// SPDX-License-Identifier: GPL-3.0-or-later
// The rig's USB CDC-ACM board: the kernel's gadget stack (configfs, one ACM function) on the
// dummy USB bus, so cdc_acm binds /dev/ttyACM<n> to it, and usbmon on that bus, which shows
// what the host asked of the board: the gadget's own tty keeps neither the line coding nor
// the control lines.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

// The board as the host sees it and its own end, /dev/ttyGS<n>.
class AcmBoard
{
public:
    AcmBoard() = default;
    ~AcmBoard();
    AcmBoard(const AcmBoard &) = delete;
    AcmBoard &operator=(const AcmBoard &) = delete;

    // Makes the gadget (vendor, product and serial strings as a board reports them) and plugs
    // it in; false with the reason if any step failed.
    bool create(QString *why);
    // Takes the gadget off the bus (the host sees a disconnect; any thread may) and puts it
    // back (on the GUI thread: it runs the event loop until cdc_acm has bound again).
    bool unplug();
    bool plug();
    // The gadget's folder goes; the tty ends with it.
    void remove();

    // The host's tty bound to the board, "/dev/ttyACM<n>"; empty while unplugged.
    QString hostTty() const;
    // The board's USB device folder in sysfs, seen from the host; empty while unplugged.
    QString usbDevice() const;
    // The board's own end of the line.
    QString boardTty() const { return boardTty_; }
    // The bus the board sits on (usbmon's number for it).
    int busNumber() const;

private:
    QString gadget_;
    QString boardTty_;
};

// What went to the board over endpoint 0, as usbmon's text interface shows it: the latest
// SET_LINE_CODING and SET_CONTROL_LINE_STATE requests. A thread of its own reads it, so no
// event is missed while the test's thread blocks in a send.
class BusMonitor
{
public:
    struct LineCoding
    {
        quint32 rate = 0;
        int charFormat = 0; // 0: 1 stop bit, 1: 1.5, 2: 2
        int parityType = 0; // 0 none, 1 odd, 2 even, 3 mark, 4 space
        int dataBits = 0;
        bool operator==(const LineCoding &) const = default;
    };
    // SET_CONTROL_LINE_STATE's bits.
    enum { Dtr = 1, Rts = 2 };

    BusMonitor() = default;
    ~BusMonitor();
    BusMonitor(const BusMonitor &) = delete;
    BusMonitor &operator=(const BusMonitor &) = delete;

    bool start(int bus, QString *why);
    void stop();

    std::optional<LineCoding> lineCoding() const;
    std::optional<int> controlLines() const;
    // Every SET_CONTROL_LINE_STATE since clearHistory(), in order.
    QList<int> controlLineHistory() const;
    void clearHistory();
    // The most transfers to the board (bulk out) on the bus at once since clearInFlight(),
    // and the most bytes they carried.
    struct InFlight
    {
        int transfers = 0;
        qint64 bytes = 0;
    };
    InFlight mostInFlight() const;
    void clearInFlight();
    // Reads what usbmon holds now: every request a call that has returned made (control
    // requests complete before the call that sends them returns).
    void settle();

private:
    void run();
    void readAll();
    void take(const QByteArray &line);

    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_ = false;
    std::mutex reading_; // one reader at a time, so lines come whole and in order
    QByteArray partial_;
    mutable std::mutex mutex_;
    std::optional<LineCoding> lineCoding_;
    std::optional<int> controlLines_;
    QList<int> history_;
    QHash<QByteArray, qint64> outgoing_; // bulk-out transfers under way: bytes by URB tag
    InFlight most_;
};

QString describe(const BusMonitor::LineCoding &c);
