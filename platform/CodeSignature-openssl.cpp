/*
 * Verifies Ed25519 detached signatures and computes SHA-256 digests through OpenSSL's EVP
 * interface. Each verification turns the base64 key text into an EVP_PKEY, reads the 64 signature
 * bytes, takes the signed bytes from memory or from a read-only mapping of the file, and hands all
 * three to Verify. The first step that fails decides the SignatureCheck returned, so a bad key is
 * reported before a missing signature file. The file digest uses the same mapping, with its size
 * cap.
 */
#include "platform/CodeSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

// The 32 raw key bytes from their base64 text (44 characters, one "=" pad).
bool DecodeKey(std::string_view text, std::array<unsigned char, kKeyBytes>& key) {
    // Trailing spaces, tabs and carriage returns are dropped, so a key read from a CRLF line still
    // decodes; leading whitespace is not dropped.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // 32 bytes need 44 base64 characters with exactly one "=" pad; a second "=" at position 42
    // would mean only 31 bytes.
    if (text.size() != 44 || text[43] != '=' || text[42] == '=') {
        return false;
    }
    unsigned char decoded[33];
    int n = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), 44);
    // EVP_DecodeBlock counts the padding as a zero byte.
    if (n != 33) {
        return false;
    }
    // The 33rd decoded byte is dropped.
    std::copy(decoded, decoded + kKeyBytes, key.begin());
    return true;
}

bool ReadSignature(const std::string& path, std::array<unsigned char, kSignatureBytes>& sig) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // The signature must be a regular file of exactly 64 bytes, and one read must return all of
    // them; any other size fails before reading.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              st.st_size == static_cast<off_t>(kSignatureBytes) &&
              ::read(fd, sig.data(), sig.size()) == static_cast<ssize_t>(kSignatureBytes);
    ::close(fd);
    return ok;
}

// The signed file, mapped read-only for the one-shot verification.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<std::size_t>(st.st_size) <= kMaxSignedFileBytes) {
            size_ = static_cast<std::size_t>(st.st_size);
            // The mapping stays valid after the descriptor is closed below; a failed mapping
            // leaves data_ null, and an empty or oversized file is never mapped, so callers treat
            // all three cases as unreadable.
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = p == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(p);
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            ::munmap(const_cast<unsigned char*>(data_), size_);
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The key as OpenSSL takes it; null when the text is not an Ed25519 key.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> PublicKey(std::string_view text) {
    std::array<unsigned char, kKeyBytes> rawKey{};
    EVP_PKEY* key = nullptr;
    if (DecodeKey(text, rawKey)) {
        // A decode failure leaves key null, as does OpenSSL when it rejects the bytes; the deleter
        // is attached either way.
        key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, rawKey.data(), rawKey.size());
    }
    return {key, &EVP_PKEY_free};
}

SignatureCheck Verify(EVP_PKEY* key, const unsigned char* signature, const unsigned char* data,
                      std::size_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the message itself (no separate digest): one-shot only.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
        return SignatureCheck::kMismatch;
    }
    // A return of 0 means no match and a negative one an error; both give kMismatch, as does a
    // failed context setup above.
    int rc = EVP_DigestVerify(ctx.get(), signature, kSignatureBytes, data, size);
    return rc == 1 ? SignatureCheck::kValid : SignatureCheck::kMismatch;
}

std::string HexDigest(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest yields an empty string, the same answer FileSha256Hex gives for an
    // unreadable file.
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte becomes two digits, high half first: 0xA7 gives "a7", so the 32 SHA-256 bytes give
    // 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

}  // namespace

SignatureCheck VerifyFileSignature(const std::string& filePath, const std::string& signaturePath,
                                   std::string_view publicKeyBase64) {
    auto key = PublicKey(publicKeyBase64);
    if (!key) {
        return SignatureCheck::kNoKey;
    }
    std::array<unsigned char, kSignatureBytes> signature{};
    if (!ReadSignature(signaturePath, signature)) {
        return SignatureCheck::kBadSignatureFile;
    }
    MappedFile file(filePath);
    if (file.data() == nullptr) {
        return SignatureCheck::kUnreadableFile;
    }
    return Verify(key.get(), signature.data(), file.data(), file.size());
}

SignatureCheck VerifySignature(std::string_view bytes, std::string_view signature,
                               std::string_view publicKeyBase64) {
    auto key = PublicKey(publicKeyBase64);
    if (!key) {
        return SignatureCheck::kNoKey;
    }
    if (signature.size() != kSignatureBytes) {
        return SignatureCheck::kBadSignatureFile;
    }
    // The same cap as MappedFile applies, so bytes too large to be read from disk are not verified
    // from memory either.
    if (bytes.size() > kMaxSignedFileBytes) {
        return SignatureCheck::kUnreadableFile;
    }
    return Verify(key.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool IsPublicKeyText(std::string_view publicKeyBase64) {
    return PublicKey(publicKeyBase64) != nullptr;
}

std::string Sha256Hex(std::string_view bytes) {
    return HexDigest(bytes.data(), bytes.size());
}

std::string FileSha256Hex(const std::string& filePath) {
    MappedFile file(filePath);
    if (file.data() == nullptr) {
        return {};
    }
    return HexDigest(file.data(), file.size());
}

}  // namespace platform
