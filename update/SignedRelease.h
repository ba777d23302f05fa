#pragma once
// A signed release: the publisher signs the information file (a detached
// Ed25519 signature at its URL's path + ".sig") and the release list beside
// it (path + ".list", signed at path + ".list.sig"; see ReleaseList.h). Every
// built program trusts one release key, from its deployment settings; without
// a valid key, or without a valid signature, nothing of a release is used.
//
// Each file is fetched once; the bytes verified are the bytes parsed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/HttpDownload.h"
#include "update/ReleaseList.h"

namespace update {

inline constexpr HttpLimits kReleaseListLimits{kReleaseListLimit, std::chrono::minutes(10)};
// How far past its expiry a list is still taken: clocks of players are off.
inline constexpr std::int64_t kReleaseClockSkewSeconds = 3600;

// Where the information file comes from (ANSI URL), how it is fetched and
// which release it must belong to.
struct InfoFileSource {
    std::string url;
    HttpRetryPolicy retry;
    // The release key (base64 Ed25519). Without a valid one every release is refused.
    std::string releaseKey;
    // A release below this sequence is refused even on a fresh account: the
    // release the program was built with, when its publisher says so.
    std::uint64_t minimumSequence = 0;
};

// A release whose signatures, hashes, expiry and sequence were checked.
struct VerifiedRelease {
    std::string infoText;  // the information file's bytes as fetched
    ReleaseList list;
};

enum class ReleaseCheck {
    kValid,
    kFetchFailed,  // the information file could not be fetched
    kRefused,      // a signature, the list or a hash missing, malformed or not matching; no key
    kExpired,      // correctly signed, but past its expiry
    kRolledBack,   // correctly signed, but older than a release accepted before
    kStoreError,   // the record of accepted releases could not be read or written
};

// Fetches the information file, its signature, the release list and the
// list's signature, verifies them in memory against `source.releaseKey`,
// checks the list's hash of the information file, the expiry (against
// `now`, seconds since 1970) and the sequence, and raises the key's floor.
// Logs every refusal ("Release refused: ..."). `release` receives the
// verified bytes and list when kValid.
ReleaseCheck FetchVerifiedRelease(const InfoFileSource& source, VerifiedRelease* release,
                                  std::int64_t now);
ReleaseCheck FetchVerifiedRelease(const InfoFileSource& source, VerifiedRelease* release);

// The deployment's release key (base64 Ed25519), empty when it names none.
std::string ReleaseKeySetting();

// The newest release sequence accepted on this account for `releaseKey`
// (0 when none); nothing when the record cannot be read.
std::optional<std::uint64_t> AcceptedReleaseSequence(const std::string& releaseKey);

// The last part of a URL's path (no query or fragment): the name the release
// list uses.
std::string UrlFileName(const std::string& url);
// `url` with `suffix` added to its path, before any query or fragment.
std::string SiblingUrl(const std::string& url, std::string_view suffix);

// The private directory the release's files are fetched to: the product's
// work directory, with a trailing "/".
std::string ReleaseFetchDirectory();

}  // namespace update
