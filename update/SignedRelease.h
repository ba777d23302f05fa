#pragma once
// A signed release: the publisher signs the information file (a detached
// Ed25519 signature at its URL + ".sig") and a release list beside it (URL +
// ".list", signed at URL + ".list.sig"). The list holds a sequence number that
// only grows from one release to the next and the SHA-256 of every file of the
// release by name, the information file's own included:
//
//   sequence 1718000000
//   sha256 <64 hex digits> DownloaderInfo.txt
//   sha256 <64 hex digits> setup.zip
//
// The information file's format is untouched; a deployment that names no
// release key ("releasePublicKey" of the "Deployment" section) reads it
// unsigned, as before.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/HttpDownload.h"

namespace update {

inline constexpr std::size_t kReleaseListLimit = 16 * 1024;
inline constexpr HttpLimits kReleaseListLimits{kReleaseListLimit, std::chrono::minutes(10)};

struct ReleaseList {
    std::uint64_t sequence = 0;
    std::map<std::string, std::string> sha256;  // file name -> 64 lowercase hex digits
};

// The list's text; nothing for a malformed line, a missing or repeated
// sequence, or a name listed twice.
std::optional<ReleaseList> ParseReleaseList(std::string_view text);

// The deployment's release key (base64 Ed25519), empty when it names none.
std::string ReleaseKeySetting();
// Logs, once per process, that releases are read unsigned.
void LogUnsignedReleaseOnce();

// The newest release sequence accepted on this account (registry value
// "ReleaseSequence" of the product key; 0 when none), and recording a newer one.
std::uint64_t AcceptedReleaseSequence();
void RecordReleaseSequence(std::uint64_t sequence);

enum class ReleaseCheck {
    kNotSigned,   // no key: the information file is used as it is
    kValid,       // signed, listed, not older than the newest accepted
    kRefused,     // a signature or list missing, malformed or not matching
    kRolledBack,  // correctly signed, but older than a release accepted before
};

// Checks the information file just fetched to `infoLocalPath` from `infoUrl`:
// fetches its signature, the release list and the list's signature beside it,
// verifies both with `publicKey`, checks the list's hash of the information
// file and the sequence, and records the sequence. Logs the refusal. `list`
// receives the verified list. Without a key: kNotSigned, nothing fetched.
ReleaseCheck CheckRelease(const std::string& infoUrl, const std::string& infoLocalPath,
                          const std::string& publicKey, const HttpRetryPolicy& retry,
                          ReleaseList* list);

// The last part of a URL's path (no query): the name the release list uses.
std::string UrlFileName(const std::string& url);

}  // namespace update
