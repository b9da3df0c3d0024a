/*
 * Makes short-lived key material with OpenSSL and hands it out as Qt objects, PEM or hex. A
 * certificate is filled in field by field, signed with its own key and carried over to Qt as PEM
 * through memory buffers. The RSA key signs payloads and wraps them into packets, while its public
 * half is exported for the side that verifies.
 */
#include "TestKeys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

// The pointer leads into the BIO's own buffer; the returned array is a copy, so the caller may
// free the BIO afterwards.
QByteArray ReadBio(BIO *bio)
{
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

// The certificate stands as both issuer and subject because it signs itself. X509_add_ext stores a
// copy, so the extension is freed here.
void AddExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

} // namespace

TestCertificate TestCertificate::make(const QByteArray &commonName, bool forLocalAddress)
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    if (!key || !certificate)
        throw std::runtime_error("test certificate");
    // The version field counts from 0: 2 means version 3, which extensions need.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Offsets are seconds from now: valid since an hour ago, for 25 hours in all.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME *name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName.constData()),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    AddExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(certificate, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate, NID_subject_alt_name, ("DNS:" + commonName + (forLocalAddress ? ",IP:127.0.0.1" : "")).constData());
    // Must come after all the setters, as the signature covers every field and extension above.
    X509_sign(certificate, key, EVP_sha256());

    BIO *certificateBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certificateBio, certificate);
    BIO *keyBio = BIO_new(BIO_s_mem());
    // No cipher is given, so the PEM is unencrypted and QSslKey can read it without a passphrase.
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);

    TestCertificate result;
    result.certificate = QSslCertificate(ReadBio(certificateBio), QSsl::Pem);
    result.key = QSslKey(ReadBio(keyBio), QSsl::Ec, QSsl::Pem);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return result;
}

TestSigningKey TestSigningKey::make(int bits)
{
    TestSigningKey result;
    // The deleter is OpenSSL's own free function. Copies of a TestSigningKey share one key,
    // released with the last of them.
    result.mKey.reset(EVP_RSA_gen(bits), EVP_PKEY_free);
    if (!result.mKey)
        throw std::runtime_error("test signing key");
    return result;
}

// Signs in two calls: the first, without a buffer, yields the largest possible length, the second
// writes the signature and sets the real one. A 2048-bit key gives 256 bytes. If setup or the
// length query fails, the result is empty.
QByteArray TestSigningKey::sign(const QByteArray &data) const
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    size_t length = 0;
    QByteArray signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, mKey.get()) == 1
        && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char *>(data.constData()),
                          size_t(data.size())) == 1) {
        signature.resize(qsizetype(length));
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()));
        signature.resize(qsizetype(length));
    }
    EVP_MD_CTX_free(context);
    return signature;
}

QString TestSigningKey::publicKeyHex() const
{
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the output itself, so it is copied and then released with
    // OPENSSL_free.
    const int length = i2d_PUBKEY(mKey.get(), &der);
    const QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return QString::fromLatin1(bytes.toHex().toUpper());
}

QByteArray TestSigningKey::privateKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, mKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    const QByteArray pem = ReadBio(bio);
    BIO_free(bio);
    return pem;
}

// The signature covers the payload alone, so the line break can vary without changing it. With a
// 2048-bit key and a one-byte break, the payload starts at offset 5 + 512 + 1 = 518.
QByteArray TestSigningKey::packet(const QByteArray &payload, const QByteArray &lineBreak) const
{
    return "OVRA " + sign(payload).toHex().toUpper() + lineBreak + payload;
}
