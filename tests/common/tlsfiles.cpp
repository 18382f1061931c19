// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/tlsfiles.h"

#include <QFile>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// What a PEM reader of OpenSSL's makes of the file at path; null when it cannot be read.
template <typename T>
T *readPem(const QString &path, T *(*reader)(FILE *, T **, pem_password_cb *, void *))
{
    FILE *f = std::fopen(QFile::encodeName(path).constData(), "r");
    T *read = f ? reader(f, nullptr, nullptr, nullptr) : nullptr;
    if (f)
        std::fclose(f);
    return read;
}

Key readKey(const QString &path)
{
    return Key(readPem(path, PEM_read_PrivateKey), EVP_PKEY_free);
}

Cert readCert(const QString &path)
{
    return Cert(readPem(path, PEM_read_X509), X509_free);
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

TlsFiles::TlsFiles()
{
    ok_ = dir_.isValid();
}

bool TlsFiles::make(const QString &name, const QString &commonName, const QStringList &altNames,
                    int from, int to, const QString &issuer, bool ca)
{
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Cert cert(X509_new(), X509_free);
    if (!key || !cert)
        return false;
    static long serial = 1;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), long(from) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(to) * 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("Comterm Test Lab"), -1, -1,
                               0);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    Key signer(nullptr, EVP_PKEY_free);
    Cert issuerCert(nullptr, X509_free);
    if (issuer.isEmpty()) {
        X509_set_issuer_name(cert.get(), subject);
    } else {
        signer = readKey(path(issuer + QStringLiteral(".key")));
        issuerCert = readCert(path(issuer + QStringLiteral(".crt")));
        if (!signer || !issuerCert)
            return false;
        X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert.get()));
    }
    X509 *by = issuerCert ? issuerCert.get() : cert.get();
    if (!addExtension(cert.get(), by, NID_basic_constraints,
                      ca ? "critical,CA:TRUE" : "critical,CA:FALSE") ||
        !addExtension(cert.get(), by, NID_subject_key_identifier, "hash") ||
        (!issuer.isEmpty() &&
         !addExtension(cert.get(), by, NID_authority_key_identifier, "keyid:always")) ||
        (!altNames.isEmpty() && !addExtension(cert.get(), by, NID_subject_alt_name,
                                              altNames.join(QLatin1Char(',')).toLatin1())))
        return false;
    if (X509_sign(cert.get(), signer ? signer.get() : key.get(), EVP_sha256()) <= 0)
        return false;

    const QByteArray keyPath = QFile::encodeName(path(name + QStringLiteral(".key")));
    const QByteArray certPath = QFile::encodeName(path(name + QStringLiteral(".crt")));
    FILE *k = std::fopen(keyPath.constData(), "w");
    FILE *c = std::fopen(certPath.constData(), "w");
    const bool written =
        k && c && PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr) &&
        PEM_write_X509(c, cert.get());
    if (k)
        std::fclose(k);
    if (c)
        std::fclose(c);
    chmod(keyPath.constData(), 0600);
    return written;
}

bool TlsFiles::writeEncryptedKey(const QString &name, const QString &to) const
{
    const Key key = readKey(path(name + QStringLiteral(".key")));
    const QByteArray target = QFile::encodeName(to);
    FILE *f = key ? std::fopen(target.constData(), "w") : nullptr;
    if (!f)
        return false;
    char phrase[] = "secret phrase";
    const bool ok = PEM_write_PKCS8PrivateKey(f, key.get(), EVP_aes_256_cbc(), phrase,
                                              int(sizeof phrase - 1), nullptr, nullptr) == 1;
    std::fclose(f);
    chmod(target.constData(), 0600);
    return ok;
}

QString TlsFiles::fingerprint(const QString &name) const
{
    const Cert cert = readCert(path(name + QStringLiteral(".crt")));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!cert || X509_digest(cert.get(), EVP_sha256(), md, &size) != 1)
        return {};
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(md), int(size)).toHex(':').toUpper());
}
