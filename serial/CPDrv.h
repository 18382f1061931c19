// SPDX-License-Identifier: GPL-3.0-or-later
// TCommPortDriver: the serial-port component. Opens a port (a local tty, or one on another
// machine) with the recorded settings, polls it for received bytes on the GUI thread and sends
// byte by byte.
#pragma once

#include "serial/portlink.h"
#include "serial/tty/modemcalls.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// clang-format off
enum TPortNumber { pnCustom, pnCOM1, pnCOM2, pnCOM3, pnCOM4, pnCOM5, pnCOM6, pnCOM7, pnCOM8,
                   pnCOM9, pnCOM10, pnCOM11, pnCOM12, pnCOM13, pnCOM14, pnCOM15, pnCOM16 };
// clang-format on

class TCommPortDriver : public QObject
{
    Q_OBJECT
public:
    explicit TCommPortDriver(QObject *parent = nullptr);
    ~TCommPortDriver() override;

    // Settings: writing them records them; they take effect at the next OpenPort.
    TPortNumber Port() const { return port_; }
    void setPort(TPortNumber p) { port_ = p; }
    // "\\.\COMn" (mapped through the ports folder) or an absolute device path.
    QByteArray PortName() const { return portName_; }
    void setPortName(const QByteArray &name) { portName_ = name; }
    TBaudRate BaudRate() const { return baudRate_; }
    void setBaudRate(TBaudRate b) { baudRate_ = b; }
    // Bits per second of BaudRate (110 to 256000); 0 for brCustom.
    int BaudRateValue() const;
    TDataBits DataBits() const { return dataBits_; }
    void setDataBits(TDataBits d) { dataBits_ = d; }
    TParity Parity() const { return parity_; }
    void setParity(TParity p) { parity_ = p; }
    TStopBits StopBits() const { return stopBits_; }
    void setStopBits(TStopBits s) { stopBits_ = s; }
    THwFlowControl HwFlow() const { return hwFlow_; }
    void setHwFlow(THwFlowControl h) { hwFlow_ = h; }
    TSwFlowControl SwFlow() const { return swFlow_; }
    void setSwFlow(TSwFlowControl s) { swFlow_ = s; }
    // Only false is supported: a send never waits for a modem input line (CTS, DSR) to be
    // active, since a two-wire cable or a pty has none. The connect writes false before every
    // attempt, and the value is kept for whoever reads it back.
    bool CheckLineStatus() const { return checkLineStatus_; }
    void setCheckLineStatus(bool on) { checkLineStatus_ = on; }
    // DTR is asserted as soon as the port opens; OpenPort does so always.
    bool EnableDTROnOpen() const { return true; }
    int PollingDelay() const { return 50; }
    int InBufSize() const { return inBufSize; }
    int OutBufSize() const { return 2048; }
    int OutputTimeout() const { return outputTimeout_; }
    // The program keeps the 500 ms default; tests of many refused bytes shorten it.
    void setOutputTimeout(int ms) { outputTimeout_ = ms; }

    // Exclusive open with the recorded settings; false (and closed) on any failure,
    // true without change if already open.
    bool OpenPort();
    // Opens again what was lost: the recorded settings, and DTR and RTS as they were last set
    // (each open starts with DTR asserted and RTS by HwFlow; the buttons may have changed them
    // since), applied in the order an open applies them. Same result as OpenPort.
    bool ReopenPort();
    void ClosePort();
    bool IsOpen() const { return link_ != nullptr; }
    // Queues one byte; false after OutputTimeout ms without progress, when closed, when the
    // device is lost meanwhile (OnDeviceLost has then been raised) or when the wait hook gave
    // the byte up. Blocks the caller while it waits.
    bool WriteByte(unsigned char b);
    // Called by a waiting WriteByte, a ClosePort waiting for the output to drain and a connect to
    // a port on another machine at least every serial::waitSliceMs, so the caller can keep its
    // window alive meanwhile (in a send's wait the receive poll and OnDeviceLost may run inside
    // it); returning false gives the byte, the rest of the output or the connect up. Empty: they
    // just wait.
    void setWaitHook(std::function<bool()> hook) { waitHook_ = std::move(hook); }
    void SetDtrLine(bool on);
    void SetRtsLine(bool on);
    // The lines as the last open or Set*Line of an open port left them; kept after a close or a
    // loss, for ReopenPort.
    bool DtrState() const { return dtrState_; }
    bool RtsState() const { return rtsState_; }

    // Why the last OpenPort failed (or the device was lost): its kind, and an English detail
    // for diagnostics; None and empty after success.
    serial::PortError lastErrorKind() const { return lastErrorKind_; }
    QString lastErrorDetail() const { return lastErrorDetail_; }
    // For SettingRefused: the settings the driver did not take, where it said which.
    QList<serial::SettingField> refusedSettings() const { return refused_; }
    // For Busy: the processes seen holding the device (by lock file or open descriptor), where
    // they could be seen.
    QList<qint64> busyHolders() const { return holders_; }
    // A port on another machine over TLS: the server's certificate as the last OpenPort checked
    // it (while the port is open, and after a refused certificate); empty otherwise.
    serial::TlsPeer tlsPeer() const { return tlsPeer_; }
    // What the open port could not make sure of at its open, in English (a server that did not
    // confirm the purge); empty when nothing.
    QString openCaveat() const { return link_ ? link_->caveat() : QString(); }
    // The device path (or the remote port's URL) PortName resolved to at the last OpenPort.
    QString devicePath() const { return devicePath_; }
    // Whether that is a local tty or a port elsewhere: the one answer to it outside the links.
    serial::PortKind portKind() const { return serial::portKind(devicePath_); }
    // What the open port's link sets and carries and what it learned of the far end (a remote
    // port's settings may be the server's); the defaults while closed.
    serial::LinkFacts linkFacts() const { return link_ ? link_->facts() : serial::LinkFacts{}; }
    // The time a connect to a port on another machine may take, in ms (3000 unless set).
    void setConnectTimeout(int ms) { connectTimeout_ = ms; }

    // Replaces a tty's modem-line calls from the next OpenPort on (the component does not take
    // ownership); null restores the real calls.
    void setModemLineCalls(serial::ModemLineCalls *calls) { modemLineCalls_ = calls; }

signals:
    // Raised from the receive poll with 1 to InBufSize bytes; DataPtr is valid only during
    // the call, so receivers must be connected directly (same thread).
    void OnReceiveData(QObject *Sender, const char *DataPtr, int DataSize);
    // The open device went away (adapter pulled, line hung up). Raised once, after every byte
    // read from it was delivered and the port was closed (IsOpen is false by then).
    void OnDeviceLost();

private:
    // The most one OnReceiveData carries.
    static constexpr int inBufSize = 2048;

    // The name to a device path or URL; false with the reason recorded for a bad name.
    bool resolveDevice(QString &device);
    bool open(bool dtr, bool rts);
    // Records why the open failed; false.
    bool fail(const serial::PortLink::Failure &failure);
    // The link is the port's from here on: the receive poll starts.
    void start(std::unique_ptr<serial::PortLink> link);

    void poll();
    // Polls without input (as many in a row as the link asks) stop the poll until the link has
    // input or hangs up again; resumePolling then runs the poll as before, first 50 ms on.
    void waitForInput();
    void resumePolling();
    // After a send or a modem-line change: a link left holding what only a poll moves (output
    // the far end has not taken, input read meanwhile) is polled again.
    void pollIfHeld();
    // Waits up to OutputTimeout for the output queue to empty, calling the wait hook meanwhile;
    // false if it did not, or the hook gave the rest up.
    bool drainOutput();
    // Moves what waits in the link's input queue into pending_; false once the link is gone.
    bool takeInput();
    // Delivers the oldest InBufSize bytes or fewer of pending_; false if the receiver destroyed us.
    bool deliverPending();
    // Delivers one chunk of at most InBufSize from buf; false if the receiver destroyed us.
    bool deliver(const char *data, qsizetype size);
    // The device is gone: hand over what was read from it, close, raise OnDeviceLost.
    void loseDevice(const QString &why);
    // Lets the link go (a tty's exclusive flag, flock and lock file with it). The one way out of
    // an open port, whether the program closes it or the device is lost.
    // lost: the link is gone; drained: everything queued went out.
    void releaseDevice(bool lost, bool drained);

    TPortNumber port_ = pnCustom;
    QByteArray portName_;
    TBaudRate baudRate_ = br9600;
    TDataBits dataBits_ = db8BITS;
    TParity parity_ = ptNONE;
    TStopBits stopBits_ = sb1BITS;
    THwFlowControl hwFlow_ = hfNONE;
    TSwFlowControl swFlow_ = sfNONE;
    bool checkLineStatus_ = false;
    bool dtrState_ = true;
    bool rtsState_ = false;

    std::unique_ptr<serial::PortLink> link_;
    bool lost_ = false;    // hung up (EIO, POLLHUP): closing, nothing more is read or sent
    bool inPoll_ = false;  // OnReceiveData is running
    bool opening_ = false; // OpenPort waits on a link: a call from its wait hook opens nothing
    bool closing_ = false; // ClosePort waits for the output to drain, inside the wait hook
    int quietPolls_ = 0;   // polls in a row that found nothing
    int outputTimeout_ = 500;
    int connectTimeout_ = serial::connectTimeoutMs;
    std::function<bool()> waitHook_;
    QList<serial::SettingField> refused_;
    QList<qint64> holders_;
    serial::TlsPeer tlsPeer_;
    // Bytes read while WriteByte waited, delivered by the next polls before anything newer.
    QByteArray pending_;
    QTimer *pollTimer_ = nullptr;
    QSocketNotifier *inputNotifier_ = nullptr; // while the port is open
    serial::ModemLineCalls *modemLineCalls_ = nullptr;
    serial::PortError lastErrorKind_ = serial::PortError::None;
    QString lastErrorDetail_;
    QString devicePath_;
};
