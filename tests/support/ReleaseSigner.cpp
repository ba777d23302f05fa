#include "tests/support/ReleaseSigner.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

std::string LastComponent(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::string ReleaseListText(const std::string& infoPath, const ReleaseListOptions& options) {
    const std::int64_t expires =
        options.expires.value_or(static_cast<std::int64_t>(std::time(nullptr)) + 7 * 24 * 3600);
    std::string list = "sequence " + std::to_string(options.sequence) + "\n";
    list += "expires " + std::to_string(expires) + "\n";
    list += "sha256 " + Sha256Hex(Read(infoPath)) + " " + LastComponent(infoPath) + "\n";
    for (const std::string& file : options.files) {
        list += "sha256 " + Sha256Hex(Read(file)) + " " + LastComponent(file) + "\n";
    }
    if (options.program) {
        const std::string bytes = Read(*options.program);
        list += "program " + Sha256Hex(bytes) + " " + std::to_string(bytes.size()) + " " +
                LastComponent(*options.program) + "\n";
    }
    return list;
}

void PublishSignedInfo(const SigningKey& key, const std::string& infoPath, const std::string& info,
                       const ReleaseListOptions& options) {
    Write(infoPath, info);
    Write(infoPath + ".list", ReleaseListText(infoPath, options));
    key.SignFile(infoPath);
    key.SignFile(infoPath + ".list");
}

const SigningKey& TestReleaseKey() {
    static const SigningKey key;
    return key;
}

}  // namespace testing_support
