// SPDX-License-Identifier: GPL-3.0-or-later
// What the port component and the links behind it share: the settings by their component names,
// the modem lines, a device name's kind, and why an open failed.
#pragma once

#include <QList>
#include <QString>

// clang-format off
enum TBaudRate { brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200,
                 br38400, br56000, br57600, br115200, br128000, br256000 };
// clang-format on
enum TDataBits { db5BITS, db6BITS, db7BITS, db8BITS };
enum TParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TStopBits { sb1BITS, sb1HALFBITS, sb2BITS };
enum THwFlowControl { hfNONE, hfNONERTSON, hfRTSCTS };
enum TSwFlowControl { sfNONE, sfXONXOFF };

namespace serial {

// The modem lines the program drives.
enum class ModemLine { Dtr, Rts };

// Why the last OpenPort failed, or that an open device went away: the kind an operator acts on.
enum class PortError {
    None,
    BadName,          // neither a COM name nor an absolute device path
    NotFound,         // no such device (not plugged in, wrong link)
    PermissionDenied, // the user may not open it (not in the dialout group)
    Busy,             // held by another program (remote: the server said the port is in use)
    NotATty,          // not a serial device
    SettingRefused,   // the driver did not take a setting
    IoError,          // any other system error
    DeviceLost,       // an open device disappeared (adapter pulled, line hung up)
    // A port on another machine:
    HostNotFound,      // its host name does not resolve
    ConnectionRefused, // nothing listens at its address
    NoAnswer,          // no answer within the connect's time limit
    NoComPortOption,   // the server does not speak the COM-port option (RFC 2217)
    Cancelled,         // the operator gave the connect up
    ClosedAtOnce,      // the server closed the connection at once without a word: another
                       // client may hold the port, or nothing runs behind a tunnel
    ConnectionBroken,  // reset during the connect, or closed after the negotiation began
    NotTelnet,         // an rfc2217:// server whose first bytes were data: a raw port, sent
                       // nothing
    NotASocket,        // a unix: path that is a file, a folder, or a socket of another type
    // A port on another machine over TLS (the server's certificate is always checked):
    NotTls,               // the server answered, but not in TLS (a plain Telnet or raw server)
    TlsFailed,            // the handshake failed: the library's or the server's reason
    TlsFileRefused,       // a CA, certificate or key file the URL names cannot be used
    CertExpired,          // the server's certificate (or one above it) has expired
    CertNotYetValid,      // ... is not valid yet
    CertWrongName,        // issued for another name or address
    CertUnknownAuthority, // issued by an authority not trusted here (the fingerprint told)
    CertPinMismatch,      // not the certificate pinned in the URL
};

// The server's certificate as a TLS connect checked it: empty fields on a plain connection.
struct TlsPeer
{
    QString subject;     // "CN=lab-pi, O=Lab", as the certificate names its holder
    QString issuer;      // who signed it
    QString fingerprint; // SHA-256, "AB:CD:...", as openssl x509 -fingerprint -sha256 shows it
    enum Check { TrustStore, CaFile, Pin };
    Check checkedBy = TrustStore; // what vouched for it: the system's store, a file, a pin
    QString caFile;               // for CaFile: which
    QString protocol;             // "TLSv1.3"
    bool encrypted() const { return !fingerprint.isEmpty(); }
};

// What a device name stands for: a local tty by its path, or a port on another machine (or behind
// a local socket) by its URL, right or mistyped (serial/remote/url.h has the forms).
enum class PortKind { Tty, Remote };

// Remote for text with the look of a URL: a word and "://", or a relative link target with a
// colon in its first part ("rfc2217:/host:1", "host:7001", "unix:console.sock"), which is never
// taken for a path; Tty for anything else. Only the shape is read: whether the URL is right is
// the remote port's to say.
PortKind portKind(const QString &device);

// One field of PortSettings: which one a combination is refused for, or a driver did not take.
enum class SettingField { Rate, DataBits, Parity, StopBits, HwFlow, SwFlow };

// Everything OpenPort applies to a device; rate in bits per second.
struct PortSettings
{
    int rate = 9600;
    TDataBits dataBits = db8BITS;
    TParity parity = ptNONE;
    TStopBits stopBits = sb1BITS;
    THwFlowControl hwFlow = hfNONE;
    TSwFlowControl swFlow = sfNONE;
};

// False, with the reason in *why and the setting at fault in *which, for a combination no UART
// driver takes: 1.5 stop bits other than with 5 data bits, 2 stop bits with 5, a rate that is not
// positive, or a value outside its enum.
bool possibleSettings(const PortSettings &settings, QString *why = nullptr,
                      SettingField *which = nullptr);

// Whether a UART makes these stop bits at that many data bits: it makes 1.5 out of CSTOPB only at
// 5 data bits, and 2 only above 5.
constexpr bool stopBitsFit(TStopBits stopBits, TDataBits dataBits)
{
    if (stopBits == sb1HALFBITS)
        return dataBits == db5BITS;
    return stopBits != sb2BITS || dataBits != db5BITS;
}

// How many data bits a TDataBits stands for: 5 to 8.
constexpr int dataBitsCount(TDataBits bits)
{
    return 5 + int(bits);
}

// Bits per second of a TBaudRate; 0 for brCustom or a value outside the enum.
int baudRateValue(TBaudRate rate);

// True when the rate a driver reports back is the asked one, allowing the rounding some drivers
// report (a divisor off by under 1%).
bool rateTaken(int asked, int got);

} // namespace serial
