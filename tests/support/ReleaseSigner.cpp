/*
 * Writes a signed release for tests: the information file, its release list and a signature for
 * each. ReleaseListText hashes the information file, any further files and the optional program
 * into text lines. PublishSignedInfo writes both files and signs them with the given key.
 */
#include "tests/support/ReleaseSigner.h"

#include <fstream>
#include <sstream>

#include "platform/CodeSignature.h"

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

// With no slash, rfind gives npos and npos + 1 wraps to 0, so "info.txt" comes back whole.
std::string LastComponent(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::string ReleaseListText(const std::string& infoPath, const ReleaseListOptions& options) {
    // The default is 7 * 24 * 3600 = 604800 seconds after the current time.
    const std::int64_t expires =
        options.expires.value_or(static_cast<std::int64_t>(std::time(nullptr)) + 7 * 24 * 3600);
    std::string list = "sequence " + std::to_string(options.sequence) + "\n";
    list += "expires " + std::to_string(expires) + "\n";
    list += "sha256 " + platform::Sha256Hex(Read(infoPath)) + " " + LastComponent(infoPath) + "\n";
    for (const std::string& file : options.files) {
        list += "sha256 " + platform::Sha256Hex(Read(file)) + " " + LastComponent(file) + "\n";
    }
    // The program line also carries the byte size, e.g. "program <hash> 1024 app".
    if (options.program) {
        const std::string bytes = Read(*options.program);
        list += "program " + platform::Sha256Hex(bytes) + " " + std::to_string(bytes.size()) + " " +
                LastComponent(*options.program) + "\n";
    }
    return list;
}

void PublishSignedInfo(const SigningKey& key, const std::string& infoPath, const std::string& info,
                       const ReleaseListOptions& options) {
    // Order matters: the list hashes the information file as it is on disk, so that file must be
    // written first. Both signatures come last, over the final bytes.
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
