/*
 * Holds a fresh Ed25519 key pair through OpenSSL for signing tests. The Key struct keeps OpenSSL
 * types out of the header. The key is generated on construction and freed on destruction. Failures
 * mark the running test as failed instead of throwing.
 */
#include "tests/support/SigningKey.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/TestSandbox.h"

namespace testing_support {

struct SigningKey::Key {
    EVP_PKEY* pkey = nullptr;
};

SigningKey::SigningKey() : key_(std::make_unique<Key>()) {
    key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key_->pkey == nullptr) {
        ADD_FAILURE() << "Ed25519 key generation failed";
    }
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(key_->pkey);
}

std::string SigningKey::PublicKeyBase64() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_->pkey, raw, &size) != 1 || size != sizeof raw) {
        ADD_FAILURE() << "no raw public key";
        return {};
    }
    unsigned char text[64] = {};
    // 32 bytes make 11 groups of 3, so 44 Base64 characters. The buffer has room for them and the
    // NUL that EVP_EncodeBlock adds; n excludes that NUL.
    int n = EVP_EncodeBlock(text, raw, sizeof raw);
    return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

std::string SigningKey::Sign(const std::string& bytes) const {
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 signs the whole message in one pass with no separate digest, so both digest
    // arguments are null.
    bool ok =
        ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    // The 64-byte string is returned even on failure, after the test has been marked as failed.
    if (!ok || size != 64) {
        ADD_FAILURE() << "signing failed";
    }
    return signature;
}

void SigningKey::SignFile(const std::string& path) const {
    WriteFile(path + ".sig", Sign(ReadFile(path)));
}

}  // namespace testing_support
