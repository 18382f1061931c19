// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/remote/tls.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace serial::tls {

namespace {

// A socket BIO of our own: send with MSG_NOSIGNAL, so a server gone mid-write is an EPIPE and
// not a signal that ends the program, and the raw bytes read are counted for the pump's bound.
struct Wire
{
    int fd = -1;
    std::uint64_t read = 0;
    int first = -1; // the server's first byte, which tells a TLS record from anything else
};

int wireWrite(BIO *bio, const char *data, int size)
{
    auto *wire = static_cast<Wire *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(wire->fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return int(n);
}

int wireRead(BIO *bio, char *data, int size)
{
    auto *wire = static_cast<Wire *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(wire->fd, data, size_t(size), MSG_DONTWAIT);
    if (n > 0 && wire->read == 0)
        wire->first = static_cast<unsigned char>(data[0]);
    if (n > 0)
        wire->read += std::uint64_t(n);
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return int(n);
}

long wireControl(BIO *, int command, long, void *)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int wireDestroy(BIO *bio)
{
    delete static_cast<Wire *>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD *wireMethod()
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "comterm wire");
        BIO_meth_set_write(m, wireWrite);
        BIO_meth_set_read(m, wireRead);
        BIO_meth_set_ctrl(m, wireControl);
        BIO_meth_set_destroy(m, wireDestroy);
        return m;
    }();
    return method;
}

Wire *wireOf(ssl_st *ssl)
{
    return static_cast<Wire *>(BIO_get_data(SSL_get_rbio(ssl)));
}

// The library's reason for the last failure, from its queue (which it empties).
QString libraryReason()
{
    QString reason;
    while (const unsigned long e = ERR_get_error()) {
        if (reason.isEmpty()) {
            const char *text = ERR_reason_error_string(e);
            reason = text ? QString::fromLatin1(text)
                          : QStringLiteral("error %1").arg(ERR_GET_REASON(e));
        }
    }
    return reason.isEmpty() ? QStringLiteral("no reason given") : reason;
}

// A certificate's name as RFC 2253 writes it, control and non-ASCII bytes escaped (a name is
// the server's text and goes into the window), cut to a length a tooltip can show.
QString nameText(const X509_NAME *name)
{
    BIO *bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QString text = QString::fromLatin1(data, int(std::min<long>(size, 200)));
    if (size > 200)
        text += QStringLiteral("...");
    BIO_free(bio);
    return text;
}

QString timeText(const ASN1_TIME *t)
{
    tm when{};
    if (!t || ASN1_TIME_to_tm(t, &when) != 1)
        return QStringLiteral("an unreadable date");
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &when);
    return QString::fromLatin1(text);
}

// The names a certificate is issued for: its DNS and IP entries, else its common name.
QString namesOf(X509 *cert)
{
    QStringList names;
    auto *alt = static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alt && i < sk_GENERAL_NAME_num(alt) && names.size() < 6; ++i) {
        const GENERAL_NAME *g = sk_GENERAL_NAME_value(alt, i);
        if (g->type == GEN_DNS) {
            const auto *s = g->d.dNSName;
            QString name = QString::fromLatin1(reinterpret_cast<const char *>(s->data),
                                               std::min(s->length, 100));
            // The server's bytes: nothing but what a host name holds goes on.
            for (QChar &c : name)
                if (c.unicode() < 0x21 || c.unicode() > 0x7e)
                    c = QLatin1Char('?');
            names << name;
        } else if (g->type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = {};
            const int family = g->d.iPAddress->length == 4 ? AF_INET : AF_INET6;
            if (g->d.iPAddress->length == 4 || g->d.iPAddress->length == 16)
                inet_ntop(family, g->d.iPAddress->data, text, sizeof text);
            names << QString::fromLatin1(text);
        }
    }
    GENERAL_NAMES_free(alt);
    if (names.isEmpty())
        return nameText(X509_get_subject_name(cert));
    return names.join(QStringLiteral(", "));
}

QByteArray digestOf(X509 *cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), md, &size) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(md), int(size));
}

// What the verification saw, gathered by a callback that lets it go on to the end, so the
// refusal names the cause that matters most and not the first the library met.
struct Seen
{
    bool authority = false;
    bool name = false;
    int expiredDepth = -1, notYetDepth = -1;
    QString expiredOn, validFrom;
    QString other;
};
thread_local Seen *seen = nullptr;

int noteError(int ok, X509_STORE_CTX *store)
{
    if (ok || !seen)
        return 1;
    const int error = X509_STORE_CTX_get_error(store);
    const int depth = X509_STORE_CTX_get_error_depth(store);
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
        seen->authority = true;
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        seen->name = true;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        if (seen->expiredDepth < 0) {
            seen->expiredDepth = depth;
            seen->expiredOn = timeText(cert ? X509_get0_notAfter(cert) : nullptr);
        }
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        if (seen->notYetDepth < 0) {
            seen->notYetDepth = depth;
            seen->validFrom = timeText(cert ? X509_get0_notBefore(cert) : nullptr);
        }
        break;
    default:
        if (seen->other.isEmpty())
            seen->other = QString::fromLatin1(X509_verify_cert_error_string(error));
        break;
    }
    return 1;
}

bool isAddress(const QString &host)
{
    unsigned char buf[sizeof(in6_addr)];
    const QByteArray h = host.toLatin1();
    return inet_pton(AF_INET, h.constData(), buf) == 1 ||
           inet_pton(AF_INET6, h.constData(), buf) == 1;
}

int refusePassphrase(char *, int, int, void *asked)
{
    *static_cast<bool *>(asked) = true;
    return -1;
}

int verifyCertificate(X509_STORE_CTX *store, void *session)
{
    return static_cast<Session *>(session)->verify(store) ? 1 : 0;
}

} // namespace

QString fingerprintText(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

bool parsePin(const QString &text, QByteArray *digest)
{
    QString hex = text;
    if (hex.size() == 95) {
        for (int i = 2; i < hex.size(); i += 3)
            if (hex.at(i) != QLatin1Char(':'))
                return false;
        hex.remove(QLatin1Char(':'));
    }
    if (hex.size() != 64)
        return false;
    for (QChar c : hex)
        if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'g'))
            return false;
    if (digest)
        *digest = QByteArray::fromHex(hex.toLatin1());
    return true;
}

namespace {

// The authorities a server's certificate is checked against: the system's, or those of caFile.
// Empty when taken, else why the file cannot be used.
QString loadTrust(SSL_CTX *ctx, const QString &caFile)
{
    if (caFile.isEmpty()) {
        SSL_CTX_set_default_verify_paths(ctx);
        return {};
    }
    if (!QFileInfo(caFile).isReadable())
        return QStringLiteral("the CA file %1 cannot be read").arg(caFile);
    const QByteArray ca = QFile::encodeName(caFile);
    if (SSL_CTX_load_verify_locations(ctx, ca.constData(), nullptr) != 1)
        return QStringLiteral("the CA file %1 holds no certificate: %2")
            .arg(caFile, libraryReason());
    // The file may hold the server's own certificate rather than the CA's.
    X509_STORE_set_flags(SSL_CTX_get_cert_store(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    return {};
}

// The client's own certificate and key, for a server that asks for one. Empty when taken, else
// why the files cannot be used.
QString loadIdentity(SSL_CTX *ctx, const QString &certPath, const QString &keyPath)
{
    // Opened once and checked on the open file, so what is checked is what is read.
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("the key file %1 cannot be read: %2")
            .arg(keyPath, keyFile.errorString());
    struct stat st = {};
    if (::fstat(keyFile.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("the key file %1 is not a file").arg(keyPath);
    // As ssh does: a private key others may read is no longer private.
    if (st.st_mode & 077)
        return QStringLiteral("the key file %1 may be read by others (mode %2): "
                              "allow its owner alone (chmod 600)")
            .arg(keyPath)
            .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    // A key is a few KiB: anything far larger is no key, and is not read whole.
    QByteArray pem = keyFile.read(1 << 20);
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    bool asked = false;
    EVP_PKEY *pkey =
        bio ? PEM_read_bio_PrivateKey(bio, nullptr, refusePassphrase, &asked) : nullptr;
    BIO_free(bio);
    OPENSSL_cleanse(pem.data(), size_t(pem.size()));
    if (!pkey && asked)
        return QStringLiteral("the key file %1 is encrypted: this window asks for no "
                              "passphrase, so give it a key without one")
            .arg(keyPath);
    if (!pkey)
        return QStringLiteral("the key file %1 holds no private key in PEM: %2")
            .arg(keyPath, libraryReason());
    const QByteArray cert = QFile::encodeName(certPath);
    const bool used = SSL_CTX_use_certificate_chain_file(ctx, cert.constData()) == 1;
    const QString certReason = used ? QString() : libraryReason();
    const bool keyUsed = used && SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
    EVP_PKEY_free(pkey);
    if (!used)
        return QStringLiteral("the certificate file %1 cannot be used: %2")
            .arg(certPath, certReason);
    if (!keyUsed || SSL_CTX_check_private_key(ctx) != 1)
        return QStringLiteral("the key in %1 does not belong to the certificate in %2")
            .arg(keyPath, certPath);
    return {};
}

} // namespace

std::unique_ptr<Session> Session::start(int fd, const Config &config, PortError &kind, QString &why)
{
    std::unique_ptr<Session> s(new Session);
    s->fd_ = fd;
    s->config_ = config;
    const auto refuse = [&kind, &why](const QString &reason) {
        kind = PortError::TlsFileRefused;
        why = reason;
        return nullptr;
    };
    ERR_clear_error();
    s->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!s->ctx_) {
        kind = PortError::TlsFailed;
        why = QStringLiteral("TLS cannot start: ") + libraryReason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(s->ctx_, TLS1_2_VERSION);
    // A server's renegotiation is refused rather than followed (no work it can make us repeat),
    // and an end of stream without the TLS close is an end like any other: the port is lost.
    SSL_CTX_set_options(s->ctx_,
                        SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // A chain of more than this is refused in the handshake: a server cannot make it grow.
    SSL_CTX_set_max_cert_list(s->ctx_, 100L * 1024);

    if (const QString why = loadTrust(s->ctx_, config.caFile); !why.isEmpty())
        return refuse(why);
    if (!config.certFile.isEmpty())
        if (const QString why = loadIdentity(s->ctx_, config.certFile, config.keyFile);
            !why.isEmpty())
            return refuse(why);

    SSL_CTX_set_verify(s->ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(s->ctx_, verifyCertificate, s.get());
    s->ssl_ = SSL_new(s->ctx_);
    BIO *wire = BIO_new(wireMethod());
    if (!s->ssl_ || !wire) {
        BIO_free(wire);
        kind = PortError::TlsFailed;
        why = QStringLiteral("TLS cannot start: ") + libraryReason();
        return nullptr;
    }
    BIO_set_data(wire, new Wire{fd, 0});
    BIO_set_init(wire, 1);
    SSL_set_bio(s->ssl_, wire, wire);
    SSL_set_connect_state(s->ssl_);
    // A record without data hands control back instead of reading on: a flood of them is
    // bounded by the caller's pump as data is.
    SSL_clear_mode(s->ssl_, SSL_MODE_AUTO_RETRY);
    SSL_set_mode(s->ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A server forwards a stream as many small records: read what the socket holds at once (up
    // to the library's one record buffer) rather than two reads a record.
    SSL_set_read_ahead(s->ssl_, 1);
    const QByteArray host = config.host.toLatin1();
    s->hostIsAddress_ = isAddress(config.host);
    if (s->hostIsAddress_) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl_), host.constData());
    } else {
        SSL_set1_host(s->ssl_, host.constData());
        SSL_set_tlsext_host_name(s->ssl_, host.constData());
    }
    s->peer_.checkedBy = !config.pin.isEmpty()      ? TlsPeer::Pin
                         : !config.caFile.isEmpty() ? TlsPeer::CaFile
                                                    : TlsPeer::TrustStore;
    s->peer_.caFile = config.caFile;
    return s;
}

Session::~Session()
{
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
}

bool Session::verify(x509_store_ctx_st *store)
{
    X509 *leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf) {
        failureKind_ = PortError::TlsFailed;
        failure_ = QStringLiteral("the server sent no certificate");
        return false;
    }
    const QByteArray digest = digestOf(leaf);
    peer_.subject = nameText(X509_get_subject_name(leaf));
    peer_.issuer = nameText(X509_get_issuer_name(leaf));
    peer_.fingerprint = fingerprintText(digest);

    Seen s;
    seen = &s;
    X509_STORE_CTX_set_verify_cb(store, noteError);
    X509_verify_cert(store);
    seen = nullptr;

    const QString host = config_.host;
    const QString whose = QStringLiteral("the certificate of %1 (%2, SHA-256 %3)")
                              .arg(host, peer_.subject, peer_.fingerprint);
    const auto refuse = [this, store](PortError kind, const QString &why) {
        failureKind_ = kind;
        failure_ = why;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return false;
    };
    const bool pinned = !config_.pin.isEmpty();
    if (pinned && digest != config_.pin)
        return refuse(PortError::CertPinMismatch,
                      QStringLiteral("%1 is not the one pinned in the URL (%2): the server's "
                                     "certificate has changed, or someone is in between")
                          .arg(whose, fingerprintText(config_.pin)));
    // A pin proves whose certificate it is: who signed it and which names it holds no longer
    // matter, while its dates still do.
    if (!pinned && s.authority)
        return refuse(PortError::CertUnknownAuthority,
                      QStringLiteral("%1 is %2 not trusted here (checked against %3); after "
                                     "checking the fingerprint another way, pin it (#sha256=%4) "
                                     "or name the CA (?ca=PATH)")
                          .arg(whose,
                               X509_check_issued(leaf, leaf) == X509_V_OK
                                   ? QStringLiteral("self-signed,")
                                   : QStringLiteral("issued by %1, an authority").arg(peer_.issuer),
                               config_.caFile.isEmpty()
                                   ? QStringLiteral("the system's trust store")
                                   : QStringLiteral("the CA file %1").arg(config_.caFile),
                               peer_.fingerprint));
    if (!pinned && s.name)
        return refuse(
            PortError::CertWrongName,
            QStringLiteral("%1 is issued for %2, not for %3").arg(whose, namesOf(leaf), host));
    // The dates of the server's own certificate, or of one above it in the chain.
    const auto which = [&whose](int depth) {
        return depth == 0 ? whose : QStringLiteral("a certificate above %1").arg(whose);
    };
    if (s.expiredDepth >= 0)
        return refuse(PortError::CertExpired,
                      QStringLiteral("%1 expired on %2").arg(which(s.expiredDepth), s.expiredOn));
    if (s.notYetDepth >= 0)
        return refuse(PortError::CertNotYetValid,
                      QStringLiteral("%1 is not valid before %2 (is this machine's clock right?)")
                          .arg(which(s.notYetDepth), s.validFrom));
    if (!pinned && !s.other.isEmpty())
        return refuse(PortError::TlsFailed,
                      QStringLiteral("%1 does not pass the check: %2").arg(whose, s.other));
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return true;
}

Session::Step Session::handshake()
{
    if (failureKind_ != PortError::None)
        return Step::Failed;
    // A server that answers with anything but a TLS record (a Telnet negotiation, a board's
    // banner) does not speak TLS at all: seen before the library reads a byte, or after.
    int first = wireOf(ssl_)->first;
    if (first < 0) {
        unsigned char peeked = 0;
        if (::recv(fd_, &peeked, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
            first = peeked;
    }
    if (notTls(first))
        return Step::Failed;
    ERR_clear_error();
    errno = 0;
    const int r = SSL_connect(ssl_);
    if (r == 1) {
        peer_.protocol = QString::fromLatin1(SSL_get_version(ssl_));
        return Step::Done;
    }
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ)
        return Step::WantRead;
    if (e == SSL_ERROR_WANT_WRITE)
        return Step::WantWrite;
    const QString reason = e == SSL_ERROR_SSL ? libraryReason() : QString();
    if (failureKind_ != PortError::None)
        return Step::Failed;
    if (e == SSL_ERROR_SSL) {
        if (notTls(wireOf(ssl_)->first))
            return Step::Failed;
        failureKind_ = PortError::TlsFailed;
        failure_ = QStringLiteral("the TLS handshake failed: %1").arg(reason);
        return Step::Failed;
    }
    const int err = errno;
    failureKind_ = heard() ? PortError::TlsFailed : PortError::ClosedAtOnce;
    const QString how = err == ECONNRESET ? QStringLiteral("reset") : QStringLiteral("closed");
    failure_ =
        heard() ? QStringLiteral("the server %1 the connection during the TLS handshake").arg(how)
                : QStringLiteral("the server %1 the connection at once, before any TLS "
                                 "answer: another client may hold the port")
                      .arg(how);
    return Step::Failed;
}

bool Session::notTls(int first)
{
    if (first < 0 || first == 0x16 || first == 0x15)
        return false;
    failureKind_ = PortError::NotTls;
    failure_ = first == 0xff ? QStringLiteral("the server answered with a Telnet negotiation, "
                                              "not TLS")
                             : QStringLiteral("the server answered in plain bytes, not TLS");
    return true;
}

ssize_t Session::failed(int ret, bool reading)
{
    const int saved = errno;
    const int e = SSL_get_error(ssl_, ret);
    switch (e) {
    case SSL_ERROR_ZERO_RETURN:
        if (reading)
            return 0;
        errno = EPIPE;
        return -1;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_SYSCALL:
        errno = saved != 0 ? saved : EPIPE;
        if (reading && saved == 0)
            return 0;
        return -1;
    default:
        failure_ = QStringLiteral("TLS failed: ") + libraryReason();
        errno = EPROTO;
        return -1;
    }
}

ssize_t Session::read(char *buf, std::size_t size)
{
    ERR_clear_error();
    errno = 0;
    const std::uint64_t before = rawRead();
    const int n = SSL_read(ssl_, buf, int(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0)
        return n;
    const ssize_t r = failed(n, true);
    // A record that held no data (a handshake message, an empty record) moved the stream on:
    // the caller reads again, within its own bound.
    if (r < 0 && errno == EAGAIN && rawRead() != before)
        errno = EINTR;
    return r;
}

ssize_t Session::write(const char *buf, std::size_t size)
{
    ERR_clear_error();
    errno = 0;
    const int n = SSL_write(ssl_, buf, int(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0)
        return n;
    return failed(n, false);
}

std::uint64_t Session::rawRead() const
{
    return wireOf(ssl_)->read;
}

bool Session::pending() const
{
    return SSL_has_pending(ssl_) == 1;
}

void Session::shutdown()
{
    if (!SSL_is_init_finished(ssl_))
        return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

} // namespace serial::tls
