#pragma once
// Publishing a signed release as the publisher kit does, for tests that serve
// one from a test server's directory: the information file, the release list
// beside it and the signatures of both.
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/SigningKey.h"

namespace testing_support {

struct ReleaseListOptions {
    std::uint64_t sequence = 1;
    // Seconds since 1970; nothing: a week from now.
    std::optional<std::int64_t> expires;
    // Further files of the release (archives), listed by their last path component.
    std::vector<std::string> files;
    // The program the release announces, listed with its hash and size.
    std::optional<std::string> program;
};

// Writes `info` at `infoPath` and beside it ".list", ".sig" and ".list.sig",
// all signed with `key`.
void PublishSignedInfo(const SigningKey& key, const std::string& infoPath, const std::string& info,
                       const ReleaseListOptions& options = {});

// The release list's text for the information file at `infoPath`.
std::string ReleaseListText(const std::string& infoPath, const ReleaseListOptions& options);

// A key shared by the tests of one process that need nothing but "some release key".
const SigningKey& TestReleaseKey();

}  // namespace testing_support
