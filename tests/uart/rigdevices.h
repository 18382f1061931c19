// SPDX-License-Identifier: GPL-3.0-or-later
// What the in-guest tests hold besides the component: the far end of each cable (a PCI 16550
// driven raw), the registers of the UART under test read through /dev/port, and the guard
// that keeps these programs off any machine but the rig's guest.
#pragma once

#include "serial/CPDrv.h"
#include "serial/tty/settings.h"
#include "tests/common/fdio.h" // reading and writing fd() while the code under test runs

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>
#include <memory>

// True only inside the rig's guest (its kernel command line names the rig's stage script);
// otherwise false with the reason. Every test program checks it before it opens a device.
bool insideRigGuest(QString *why);

// The tty of the 16550 in PCI slot `slot` ("0000:00:10.0"), e.g. "/dev/ttyS2"; empty if none.
QString ttyOfPciDevice(const QString &slot);

// Runs the event loop (the component's receive poll, the window) for ms milliseconds.
void spin(int ms);

// CPU this process used over a second of the event loop, in percent: nothing may spin while a
// port sits on a device that went away.
int busyPercentOverASecond();

// A sysfs or configfs attribute, trimmed; empty if it cannot be read.
QByteArray readAttribute(const QString &path);
bool writeAttribute(const QString &path, const QByteArray &value);
// The dummy USB buses' device controllers ("dummy_udc.0", ...), in order.
QStringList deviceControllers();

// udev's /dev/serial/by-id name for a USB device (its sysfs folder), from the strings it
// reports: "usb-<manufacturer>_<product>_<serial>" and the interface's suffix ("-if00-port0").
QString usbByIdName(const QString &device, const QString &suffix);

// A port opened raw, 8N1 without flow control, non-blocking: the device at the far end.
// Read and write fd() with fdio's helpers.
class RawPort
{
public:
    RawPort() = default;
    ~RawPort();
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;

    // rate 0 leaves the tty's settings alone: a second descriptor on a port someone else set.
    bool open(const QString &path, int rate, QString *why = nullptr);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A standard termios rate; false if the driver refuses it.
    bool setRate(int rate);
    // Drops whatever waits in either direction.
    void flush();

    // TIOCMGET of this end; -1 if refused.
    int modemBits() const;

private:
    int fd_ = -1;
};

// The cable of the 16550 under test (ttyS1): its far end, the PCI 16550 in slot 10, opened raw
// at 9600, and the line to the host's side of the cable (slot 12), which carries the bytes at
// the rate told; false with the reason if either is missing or the host's side is silent.
bool openCable(RawPort &farEnd, RawPort &control, QString *why);
// Paces the cable at rate bits a second (10 per byte), both ways; 0 lets bytes through as fast
// as the emulation moves them.
bool paceCable(const RawPort &control, int rate);

// The 8250 registers of a UART at an I/O base, read through /dev/port.
class UartRegisters
{
public:
    explicit UartRegisters(unsigned base) : base_(base) {}
    // -1 when /dev/port cannot be read.
    int lineControl() const { return readReg(3); }
    int modemControl() const { return readReg(4); }
    // The divisor latch; reading it flips DLAB for a moment, so call it only while the line
    // is quiet. -1 on failure.
    int divisor() const;

private:
    int readReg(unsigned offset) const;
    bool writeReg(unsigned offset, int value) const;
    unsigned base_;
};

// What a program on the 16550 under test needs before its first case: the rig's guest, the
// cable (openCable) and the UART's registers readable through /dev/port; false with the reason.
bool setUpUartUnderTest(RawPort &farEnd, RawPort &control, const UartRegisters &regs, QString *why);

// The 16550 line-control register (its low seven bits) a format should give.
int lineControlFor(TDataBits data, TParity parity, TStopBits stop);
constexpr int lcrStopBits = 0x04, lcrParityOn = 0x08, lcrEvenParity = 0x10, lcrStickParity = 0x20;
constexpr int mcrDtr = 0x01, mcrRts = 0x02;

// The component on a device (a tty's path or a remote port's address) with the given settings,
// not yet opened.
std::unique_ptr<TCommPortDriver> portOn(const QByteArray &device, const serial::PortSettings &s);

// The COM number the ports folder gives the adapter with this /dev/serial/by-id name, after
// numbering the adapters present; 0 if it has none.
int comOfAdapter(const QString &byIdName);

// Sends bytes one by one as the window does; the number WriteByte accepted before the first
// it refused.
qsizetype sendEach(TCommPortDriver &port, QByteArrayView bytes);

// The device as a modem: answers each CR-terminated line holding AT with OK CR LF.
class Responder : public QObject
{
public:
    explicit Responder(RawPort &port);
    QList<QByteArray> heard;

private:
    RawPort &port_;
    QSocketNotifier notifier_;
    QByteArray line_;
};

// Collects what the component delivers, as the window's receive handler would.
struct Received : QObject
{
    explicit Received(TCommPortDriver &port);
    // Runs the event loop until n bytes came or timeoutMs passed; true if they came.
    bool waitFor(qsizetype n, int timeoutMs);
    QByteArray bytes;
};

// Counts OnDeviceLost.
struct LossCounter : QObject
{
    explicit LossCounter(TCommPortDriver &port);
    int count = 0;
};

// Qt Test rows for the four flow-control items: columns "control" (the item) and "rts"
// (whether the port opens with RTS asserted).
void addFlowItemRows();

// Whether UARTs make these stop bits with these data bits: 1.5 only at 5, 2 only above 5. The
// component refuses the other pairs before it touches the device.
bool uartMakesStopBits(int dataBits, int stopBits);
// Qt Test rows for the frames of the menu, named "8N1", "5E1.5": columns "dataBits", "parity"
// and "stopBits" (TDataBits, TParity, TStopBits); only the pairs UARTs make when asked.
void addFrameRows(bool onlyMade);

// The menu's TBaudRate for a rate in bits per second; brCustom for a rate the menu lacks.
TBaudRate menuBaudRate(int bitsPerSecond);

// The counting sequence 00 01 .. FF 00 .. of n bytes, starting at first.
QByteArray countingBytes(qsizetype n, unsigned char first = 0);
