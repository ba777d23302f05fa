#pragma once
// Trust in a program file before it is started: an Ed25519 detached signature
// over the whole file, checked against the publisher's public key. The key is
// a deployment setting (base64 of its 32 raw bytes); the signature file holds
// the 64 raw signature bytes. Both are written by publisher/sign-downloader.sh.
#include <string>
#include <string_view>

namespace platform {

// Size limits of what is read: a program larger than this is not trusted.
inline constexpr std::size_t kMaxSignedFileBytes = std::size_t{1} << 30;

enum class SignatureCheck {
    kValid,
    kNoKey,             // the key is empty or not a base64 Ed25519 public key
    kBadSignatureFile,  // missing, unreadable, or not exactly 64 bytes
    kUnreadableFile,    // the signed file is missing, unreadable or too large
    kMismatch,          // the signature does not verify: other key or other bytes
};

// Checks that `signaturePath` holds a signature of the bytes of `filePath`
// made with the private key belonging to `publicKeyBase64`.
SignatureCheck VerifyFileSignature(const std::string& filePath, const std::string& signaturePath,
                                   std::string_view publicKeyBase64);

// The same check over bytes already in memory (`signature`: the 64 raw
// bytes), so that what is verified is exactly what is used afterwards.
SignatureCheck VerifySignature(std::string_view bytes, std::string_view signature,
                               std::string_view publicKeyBase64);

// Whether `publicKeyBase64` is the base64 text of an Ed25519 public key.
bool IsPublicKeyText(std::string_view publicKeyBase64);

// The SHA-256 of `bytes` as 64 lowercase hex digits.
std::string Sha256Hex(std::string_view bytes);

// The SHA-256 of a file's bytes as 64 lowercase hex digits; empty when the
// file is missing, unreadable or larger than kMaxSignedFileBytes.
std::string FileSha256Hex(const std::string& filePath);

}  // namespace platform
