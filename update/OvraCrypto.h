#pragma once
// Verification of the signed update packet.
#include <QByteArray>
#include <QString>

#include <optional>

namespace Ovra {

// Strict hex decoding: an even number of the digits 0-9, A-F and a-f, nothing else; any other text
// gives no value (unlike QByteArray::fromHex, which skips what it does not know).
std::optional<QByteArray> DecodeHexStrict(const QByteArray &text);

// RSASSA-PKCS1-v1_5 with SHA-256 over data exactly as given; the key is a DER SubjectPublicKeyInfo
// of an RSA key written in hex. Any failure (bad key, wrong kind of key, bad signature) is false.
bool RSAVerifySignature(const QByteArray &data, const QByteArray &signature, const QString &publicKeyHex);

} // namespace Ovra
