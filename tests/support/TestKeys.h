#pragma once
// Keys and certificates made at test time; nothing of this kind is ever committed.
#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

struct evp_pkey_st;

// A self-signed server certificate (EC P-256) for the name, and for 127.0.0.1 unless told otherwise.
struct TestCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    static TestCertificate make(const QByteArray &commonName = "localhost", bool forLocalAddress = true);
};

// An RSA key that signs update packets the way the publisher does (PKCS #1 v1.5, SHA-256).
class TestSigningKey
{
public:
    static TestSigningKey make(int bits = 2048);

    QByteArray sign(const QByteArray &data) const;
    // The public key as DER SubjectPublicKeyInfo, in upper-case hex: what the checker is given.
    QString publicKeyHex() const;
    QByteArray privateKeyPem() const;

    // "OVRA " + hex signature of payload, the line break, then the payload itself.
    QByteArray packet(const QByteArray &payload, const QByteArray &lineBreak = "\n") const;

private:
    std::shared_ptr<evp_pkey_st> mKey;
};
