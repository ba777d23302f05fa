#pragma once
// A throwaway Ed25519 key pair for tests of signed programs: the public half
// in the form of the "updatePublicKey" setting, signatures as the 64 raw bytes
// of a ".sig" file.
#include <memory>
#include <string>

namespace testing_support {

class SigningKey {
public:
    SigningKey();  // a fresh key pair
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // Base64 of the 32 raw public key bytes.
    std::string PublicKeyBase64() const;
    // The signature of `bytes`.
    std::string Sign(const std::string& bytes) const;
    // Writes the signature of the file `path` to `path` + ".sig".
    void SignFile(const std::string& path) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

}  // namespace testing_support
