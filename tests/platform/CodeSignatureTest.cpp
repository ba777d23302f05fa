// The trust check of a fetched program: an Ed25519 signature over the whole
// file by the key of the deployment settings, and everything short of that.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/CodeSignature.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TestSandbox.h"

namespace {

using platform::SignatureCheck;
using testing_support::SigningKey;

// Holds the three inputs of one check in memory. An empty program or signature ends up as no file
// on disk.
struct Files {
    std::string program;
    std::string signature;
    std::string key;
};

// One table row: the test name, the damage applied to correct inputs, and the verdict expected.
struct SignatureCase {
    const char* name;
    // Changes the correctly signed program, signature and trusted key.
    std::function<void(Files&, const SigningKey& other)> spoil;
    SignatureCheck expected;
};

// Makes gtest print the case name in messages instead of the struct's raw bytes.
void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.name;
}

class CodeSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(CodeSignatureTest, OnlyTheTrustedKeysSignatureOfTheWholeFileIsValid) {
    const SignatureCase& c = GetParam();
    testing_support::TestSandbox sandbox;
    SigningKey publisher;
    SigningKey other;
    // The explicit length keeps the embedded NUL and control bytes, which the C-string constructor
    // would stop at. The 100000 filler bytes keep even the halved program well past the header.
    Files files{std::string("\x7f"
                            "ELF program bytes\0\x01\x02",
                            22) +
                    std::string(100000, 'x'),
                "", publisher.PublicKeyBase64()};
    files.signature = publisher.Sign(files.program);
    // spoil runs after signing, so it can change the program, signature or key without anything
    // being re-signed.
    c.spoil(files, other);
    const std::string program = sandbox.Path("program");
    const std::string signature = sandbox.Path("program.sig");
    // An emptied program or signature is not written at all, so these cases check a missing file
    // rather than an empty one.
    if (!files.program.empty()) {
        testing_support::WriteFile(program, files.program);
    }
    if (!files.signature.empty()) {
        testing_support::WriteFile(signature, files.signature);
    }
    // By the table, changed content or a foreign signer gives kMismatch, and a missing, non-base64
    // or shortened key gives kNoKey. A signature of the wrong length gives kBadSignatureFile, and
    // a missing program gives kUnreadableFile. A trailing carriage return on the key is accepted,
    // but a trailing newline on the signature is not.
    EXPECT_EQ(platform::VerifyFileSignature(program, signature, files.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeSignatureTest,
    ::testing::Values(
        SignatureCase{"Valid", [](Files&, const SigningKey&) {}, SignatureCheck::kValid},
        SignatureCase{"KeyWithTrailingLineEnd", [](Files& f, const SigningKey&) { f.key += "\r"; },
                      SignatureCheck::kValid},
        SignatureCase{
            "SignedByAnotherKey",
            [](Files& f, const SigningKey& other) { f.signature = other.Sign(f.program); },
            SignatureCheck::kMismatch},
        SignatureCase{"OneByteChanged", [](Files& f, const SigningKey&) { f.program[5] ^= 1; },
                      SignatureCheck::kMismatch},
        SignatureCase{"Truncated",
                      [](Files& f, const SigningKey&) { f.program.resize(f.program.size() / 2); },
                      SignatureCheck::kMismatch},
        SignatureCase{"NoTrustedKey", [](Files& f, const SigningKey&) { f.key.clear(); },
                      SignatureCheck::kNoKey},
        SignatureCase{"KeyNotBase64", [](Files& f, const SigningKey&) { f.key[3] = '*'; },
                      SignatureCheck::kNoKey},
        SignatureCase{"KeyTooShort", [](Files& f, const SigningKey&) { f.key.erase(0, 4); },
                      SignatureCheck::kNoKey},
        SignatureCase{"NoSignature", [](Files& f, const SigningKey&) { f.signature.clear(); },
                      SignatureCheck::kBadSignatureFile},
        SignatureCase{"SignatureOneByteShort",
                      [](Files& f, const SigningKey&) { f.signature.pop_back(); },
                      SignatureCheck::kBadSignatureFile},
        SignatureCase{"SignatureWithTrailingByte",
                      [](Files& f, const SigningKey&) { f.signature += '\n'; },
                      SignatureCheck::kBadSignatureFile},
        SignatureCase{"NoProgram", [](Files& f, const SigningKey&) { f.program.clear(); },
                      SignatureCheck::kUnreadableFile}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) {
        // Case names become test names, so each must be unique and made only of identifier
        // characters.
        return std::string(info.param.name);
    });

}  // namespace
