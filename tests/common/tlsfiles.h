// SPDX-License-Identifier: GPL-3.0-or-later
// Keys and certificates for TLS tests, made with OpenSSL in a temporary folder: a lab CA and the
// server certificates it signs (good, expired, not yet valid, for another name), one signed by
// nobody known, and a client CA with a client's certificate and keys (private, readable by
// others, encrypted).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TlsFiles
{
public:
    TlsFiles();
    bool isValid() const { return ok_; }
    QString path(const QString &name) const { return dir_.filePath(name); }

    // Makes <name>.crt and <name>.key: a certificate for the names (DNS:... and IP:...), valid
    // from `from` to `to` days from now, signed by issuer (a name made before) or by itself
    // when issuer is empty; a CA when ca.
    bool make(const QString &name, const QString &commonName, const QStringList &altNames, int from,
              int to, const QString &issuer = {}, bool ca = false);
    // The SHA-256 of <name>.crt, as "AB:CD:...".
    QString fingerprint(const QString &name) const;
    // <name>.key written to the file to, encrypted with a passphrase.
    bool writeEncryptedKey(const QString &name, const QString &to) const;

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};
