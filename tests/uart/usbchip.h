// SPDX-License-Identifier: GPL-3.0-or-later
// The rig's emulated USB serial chips: WCH's CH340 (driver ch341), Silicon Labs' CP2102
// (cp210x) and Prolific's PL2303TA (pl2303). Each is a gadget on one of the guest's dummy USB
// buses whose only function is FunctionFS: this object answers the chip's control requests
// (vendor requests to the device too, FUNCTIONFS_ALL_CTRL_RECIP) and its bulk and interrupt
// endpoints from threads of its own, so the real host driver binds to it. It decodes what the
// driver told it (divisors and prescalers, line control, modem control, handshake) into the
// chip's state, which the tests read back as they read the 8250's registers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct usb_ctrlrequest;

enum class ChipKind { Ch340, Cp2102, Pl2303 };

// The kernel driver that binds to a kind, as the tests' summary lines name it.
const char *driverOf(ChipKind kind);

// What the chip was told, decoded as its data sheet reads it.
struct ChipState
{
    double rate = 0;       // bits a second the chip makes
    QString rateRegisters; // the registers that make it, as the driver wrote them
    int dataBits = 0;
    char parity = '?';  // N O E M S
    int stopTenths = 0; // 10, 15 or 20
    bool dtr = false, rts = false;
    bool ctsHandshake = false; // output waits while CTS is off
    bool autoRts = false;      // RTS follows the chip's room to receive
    bool xonXoffOut = false;   // output stops at an XOFF from the line, goes on at XON
    bool xonXoffIn = false;    // the chip sends XOFF when its buffer fills
    int configRequests = 0;    // rate and frame requests since the chip was made
};

// A frame as the tests name it: "8N1", "5E1.5".
QString frameText(const ChipState &s);

class UsbChip
{
public:
    // udc is one of the dummy bus's device controllers ("dummy_udc.1"); the chip's gadget
    // and FunctionFS instance take name.
    UsbChip(ChipKind kind, QString name, QString udc);
    ~UsbChip();
    UsbChip(const UsbChip &) = delete;
    UsbChip &operator=(const UsbChip &) = delete;

    ChipKind kind() const { return kind_; }
    // Before create(): another serial number than the chip's own (empty: none).
    void setSerialNumber(const QByteArray &serial) { serial_ = serial; }
    // Before create(): other USB ids ("0x1209", "0xc0de") than the chip's, which no host driver
    // binds: create() and plug() then wait for the USB device only, not for a tty.
    void setUnknownIds(const QByteArray &vendor, const QByteArray &product)
    {
        ids_ = {vendor, product};
    }
    // Makes the gadget, starts answering it and plugs it in; waits until the host driver has
    // bound a tty to it. False with the reason.
    bool create(QString *why);
    // Takes the chip off its bus (the host sees a disconnect) and puts it back; plug() waits
    // for the tty again (running the event loop when events is true).
    bool unplug();
    bool plug(bool events = true);
    void remove();

    // The host's side: the USB device folder in sysfs and the tty bound to the chip; empty while
    // unplugged.
    QString usbDevice() const;
    QString hostTty() const;
    // udev's names for the tty: /dev/serial/by-id and /dev/serial/by-path.
    QString byIdName() const;
    QString byPathName() const;

    ChipState state() const;
    // Every modem-control setting the chip was given since clearHistory(), as TIOCM_DTR and
    // TIOCM_RTS bits.
    QList<int> lineHistory() const;
    void clearHistory();

    // The chip's modem inputs from the far device.
    void setCts(bool on);
    // The far device's bytes on the chip's receive line: to the host, except XON and XOFF
    // while the chip's own XON/XOFF output control is on, which it acts on.
    void lineSends(const QByteArray &bytes);
    // What the chip took from the host and sent on its line since takeReceived().
    QByteArray takeReceived();
    qsizetype receivedCount() const;
    // Waits until n bytes were received in all (since the last takeReceived) or ms passed.
    bool waitReceived(qsizetype n, int ms) const;
    // The chip stops taking the host's bytes (its line is stuck) or takes them again.
    void setStalled(bool stalled);
    // Paced: the chip moves bytes at the line's rate both ways, as a real UART; otherwise as
    // fast as the bus takes them.
    void setPaced(bool paced);
    // As a modem on the line: answers each CR-terminated line holding AT with OK CR LF.
    void setModem(bool on) { modem_ = on; }
    // Bytes queued towards the host not yet taken by it.
    qsizetype pendingToHost() const;

private:
    bool makeGadget(QString *why);
    bool startFunction(QString *why);
    void ep0Loop();
    void outLoop();
    void inLoop();
    void interruptLoop();
    bool answer(const usb_ctrlrequest &setup, const QByteArray &data, QByteArray &reply);
    bool answerCh340(const usb_ctrlrequest &setup, QByteArray &reply);
    bool answerCp2102(const usb_ctrlrequest &setup, const QByteArray &data, QByteArray &reply);
    bool answerPl2303(const usb_ctrlrequest &setup, const QByteArray &data, QByteArray &reply);
    void decodeCh340Rate();
    void setLines(bool dtr, bool rts);
    bool holding() const;
    int modemStatus() const; // TIOCM_CTS | TIOCM_DSR | TIOCM_CD bits
    QByteArray statusPacket(int status) const;
    double byteMicros() const;

    const ChipKind kind_;
    const QString name_;
    const QString udc_;
    std::optional<QByteArray> serial_;
    std::optional<std::pair<QByteArray, QByteArray>> ids_;
    QString gadget_, mount_;
    int ep0_ = -1, epIn_ = -1, epOut_ = -1, epInt_ = -1;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> running_ = 0;
    std::atomic<bool> modem_ = false;
    std::atomic<bool> enabled_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ChipState state_;
    QList<int> history_;
    unsigned char regs_[256] = {}; // CH340's registers; PL2303's vendor registers
    QByteArray plLine_;            // PL2303's line coding as last set
    QByteArray cpFlow_;            // CP2102's flow control block as last set
    unsigned char xonChar_ = 0x11, xoffChar_ = 0x13;
    bool cts_ = true;
    bool xoffSeen_ = false;
    bool stalled_ = false;
    bool paced_ = false;
    QByteArray received_;
    QByteArray toHost_;
    QByteArray modemLine_;
};
