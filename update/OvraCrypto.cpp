/*
 * Checks RSA signatures with OpenSSL against a key written in hex. RSAVerifySignature hands the
 * work to Verify, which decodes and parses the key and then checks the data in one call. Each
 * failing step returns false early, and the wrapper empties the error queue whichever way Verify
 * ended.
 */
#include "OvraCrypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace Ovra {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Lies outside 0 to 15, so a character that is no digit cannot be taken for the digit 0.
    return -1;
}

} // namespace

std::optional<QByteArray> DecodeHexStrict(const QByteArray &text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // "4F" gives 4 * 16 + 15 = 79; the largest pair, "FF", gives 255 and still fits the byte.
        bytes[i] = char(high * 16 + low);
    }
    return bytes;
}

namespace {

bool Verify(const QByteArray &data, const QByteArray &signature, const QString &publicKeyHex)
{
    const std::optional<QByteArray> der = DecodeHexStrict(publicKeyHex.trimmed().toLatin1());
    // Empty text decodes without failure to no bytes, so it needs a test of its own.
    if (!der || der->isEmpty() || signature.isEmpty())
        return false;
    // d2i_PUBKEY moves this pointer past what it parsed, which lets the test below notice trailing
    // bytes.
    const auto *cursor = reinterpret_cast<const unsigned char *>(der->constData());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &cursor, long(der->size())),
                                                            EVP_PKEY_free);
    // The whole text must be the key, and the key must be RSA.
    if (!key || cursor != reinterpret_cast<const unsigned char *>(der->constData()) + der->size()
        || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return false;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX *keyContext = nullptr;
    // The init call sets keyContext, so the padding can only be chosen after it. The context owns
    // keyContext, which is therefore not freed here.
    if (!context || EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1)
        return false;
    // Compared with 1 because OpenSSL may report an error as a negative number, which would count
    // as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size()))
        == 1;
}

} // namespace

bool RSAVerifySignature(const QByteArray &data, const QByteArray &signature, const QString &publicKeyHex)
{
    const bool verified = Verify(data, signature, publicKeyHex);
    // Leave no failure behind in OpenSSL's queue for the next user of the library (the TLS code).
    ERR_clear_error();
    return verified;
}

} // namespace Ovra
