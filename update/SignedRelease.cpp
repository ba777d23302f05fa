/*
 * Fetches a release's four files (information file, its signature, release list and the list's
 * signature) into a private work directory and verifies both signatures over the bytes read back.
 * It then ties the information file to the list by SHA-256, rejects lists past their expiry and
 * keeps a rollback floor per key in the product's registry key. FetchVerifiedRelease runs these
 * checks in a fixed order. AcceptedReleaseSequence reads the value that RaiseFloor writes, under
 * the same name, in the form SequenceData encodes and StoredSequence decodes.
 */
#include "update/SignedRelease.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>

#include "config/SettingText.h"
#include "config/StartupSettings.h"
#include "diag/common.h"
#include "platform/CodeSignature.h"
#include "platform/Paths.h"
#include "platform/RegistryStore.h"

namespace update {

namespace {

// Reads a file just fetched, never more than `limit` bytes: the fetch's cap
// already held, this only keeps a file changed since from growing the read.
bool ReadFetched(const std::string& path, std::size_t limit, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->clear();
    char buffer[16384];
    // The loop stops once a read pushes the size past `limit`, so at most `limit` plus one buffer
    // is held; a file of exactly `limit` bytes still reads as valid.
    while (in && bytes->size() <= limit) {
        in.read(buffer, sizeof buffer);
        bytes->append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return bytes->size() <= limit;
}

bool FetchBytes(const std::string& url, const std::string& localPath, const HttpLimits& limits,
                const HttpRetryPolicy& retry, std::string* bytes) {
    // Both the download and the reread must succeed, so a file that is gone or over the cap after
    // a reported success still fails.
    return HttpDownloadFile(url, localPath, {}, retry, limits) == HTTPDL_OK &&
           ReadFetched(localPath, static_cast<std::size_t>(limits.maxBytes), bytes);
}

// Logs the reason under kReleaseRefused and returns `check` unchanged, so callers log and return
// in one statement.
ReleaseCheck Refuse(ReleaseCheck check, const std::string& why) {
    diag::LogMessage(diag::LogId::kReleaseRefused, why);
    return check;
}

std::string UtcText(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32] = "?";
    // When the time cannot be converted, the text stays "?" and the log line still gets a value.
    if (gmtime_r(&t, &tm) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    }
    return text;
}

// The floor belongs to the key: a release signed with a new key starts
// afresh, so one sequence accepted by mistake never locks out the releases
// of the key that replaces it.
std::u16string SequenceValueName(const std::string& releaseKey) {
    // Key text that differs only in trailing spaces, tabs or carriage returns shares one value
    // name and so one floor.
    std::string_view key(releaseKey);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r')) {
        key.remove_suffix(1);
    }
    // Only the first 16 hex digits of the key's SHA-256 go into the name; the key text itself is
    // not stored.
    const std::string name = "ReleaseSequence " + platform::Sha256Hex(key).substr(0, 16);
    return std::u16string(name.begin(), name.end());
}

// A stored sequence: a string value of decimal digits (UTF-16, terminated).
std::optional<std::uint64_t> StoredSequence(const std::string& data, std::uint32_t type) {
    // At least 4 bytes is one digit plus the terminator; at most 42 bytes allows 20 digits (the
    // largest 64-bit value) plus the terminator; an odd size cannot be UTF-16.
    if (type != platform::kRegSz || data.size() < 4 || data.size() % 2 != 0 ||
        data.size() > 2 * 21) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const unsigned char low = static_cast<unsigned char>(data[i]);
        const unsigned char high = static_cast<unsigned char>(data[i + 1]);
        // Each UTF-16 unit is little-endian: the low byte is the ASCII digit, and a nonzero high
        // byte is a character outside ASCII, so the value is rejected.
        if (high != 0) {
            return std::nullopt;
        }
        digits += static_cast<char>(low);
    }
    if (digits.back() != '\0') {
        return std::nullopt;
    }
    digits.pop_back();
    std::uint64_t value = 0;
    // from_chars must consume every digit: a non-digit, an empty text or a value above the 64-bit
    // range makes the value unreadable.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The inverse of StoredSequence: 42 becomes the six bytes '4',0,'2',0,0,0, and StoredSequence
// reads these back as 42.
std::string SequenceData(std::uint64_t sequence) {
    std::string data;
    for (char c : std::to_string(sequence)) {
        data += c;
        data += '\0';
    }
    data.append(2, '\0');
    return data;
}

// Compares `sequence` with the key's floor and raises the floor to it, in
// one transaction. `floor` receives the floor it was compared with.
ReleaseCheck RaiseFloor(const std::string& releaseKey, std::uint64_t sequence,
                        std::uint64_t minimum, std::uint64_t* floor) {
    platform::RegistryKey key;
    platform::RegDisposition disposition{};
    if (platform::RegistryKey::Create(config::ProductRegistryKey(), &key, &disposition) !=
        platform::kRegSuccess) {
        return ReleaseCheck::kStoreError;
    }
    ReleaseCheck decision = ReleaseCheck::kStoreError;
    const long result =
        key.ChangeValue(SequenceValueName(releaseKey), platform::kRegSz,
                        [&](const std::optional<std::string>& current, std::uint32_t type,
                            std::optional<std::string>* write) -> long {
                            std::uint64_t stored = 0;
                            if (current) {
                                // A value that exists but does not decode fails the whole change,
                                // reported as kStoreError, rather than being taken as floor 0.
                                std::optional<std::uint64_t> value = StoredSequence(*current, type);
                                if (!value) {
                                    return platform::kRegBadDb;  // unreadable: trust nothing
                                }
                                stored = *value;
                            }
                            *floor = std::max(stored, minimum);
                            // The build's minimum counts even when nothing is stored. Example:
                            // stored 7, minimum 5: sequence 6 is rolled back and writes nothing, 7
                            // is accepted without a write, 9 is accepted and stored.
                            if (sequence < *floor) {
                                decision = ReleaseCheck::kRolledBack;
                                return platform::kRegSuccess;
                            }
                            decision = ReleaseCheck::kValid;
                            // Fetching the same release again is accepted without rewriting the
                            // value; the first release for a key is always written.
                            if (!current || sequence > stored) {
                                *write = SequenceData(sequence);
                            }
                            return platform::kRegSuccess;
                        });
    // Any result other than success overrides the callback's decision, so nothing is accepted
    // unless the change went through.
    return result == platform::kRegSuccess ? decision : ReleaseCheck::kStoreError;
}

}  // namespace

std::string ReleaseKeySetting() {
    char key[128];
    config::LookupSetting("Deployment", "releasePublicKey", key, sizeof key, "",
                          config::LoadSettingText());
    return key;
}

std::optional<std::uint64_t> AcceptedReleaseSequence(const std::string& releaseKey) {
    platform::RegistryKey key;
    // No product key at all means no release was ever accepted, so this reads as 0, not as an
    // error.
    long r = platform::RegistryKey::Open(config::ProductRegistryKey(), &key);
    if (r == platform::kRegFileNotFound) {
        return 0;
    }
    const std::u16string name = SequenceValueName(releaseKey);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    if (r == platform::kRegSuccess) {
        // The first query has no buffer and only learns the type and size, which sizes `data` for
        // the second query.
        r = key.QueryValue(name, &type, nullptr, &size);
    }
    if (r == platform::kRegFileNotFound) {
        return 0;
    }
    std::string data(size, '\0');
    // Any other failure, or a value that does not decode, gives nothing, so callers can tell an
    // unreadable record from an empty one.
    if (r != platform::kRegSuccess ||
        key.QueryValue(name, &type, data.data(), &size) != platform::kRegSuccess) {
        return std::nullopt;
    }
    return StoredSequence(data, type);
}

std::string UrlFileName(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

std::string SiblingUrl(const std::string& url, std::string_view suffix) {
    const std::size_t end = std::min(url.find_first_of("?#"), url.size());
    return url.substr(0, end) + std::string(suffix) + url.substr(end);
}

std::string ReleaseFetchDirectory() {
    std::string directory = config::LogDirectory();
    if (directory.empty()) {
        char productName[128];
        config::LookupSetting("General", "ProductName", productName, sizeof productName,
                              "REVudovizazo", config::LoadSettingText());
        directory = platform::TempDirectory() + productName;
    }
    platform::EnsurePrivateDirectory(directory);
    return directory + "/";
}

ReleaseCheck FetchVerifiedRelease(const InfoFileSource& source, VerifiedRelease* release,
                                  std::int64_t now) {
    const std::string name = UrlFileName(source.url);
    // Checked before any fetch, so a program without a usable key fetches nothing.
    if (!platform::IsPublicKeyText(source.releaseKey)) {
        return Refuse(ReleaseCheck::kRefused, name + ": this program trusts no release key");
    }
    const std::string local = ReleaseFetchDirectory() + name;
    std::string info;
    if (!FetchBytes(source.url, local, kInfoFileLimits, source.retry, &info)) {
        return ReleaseCheck::kFetchFailed;
    }
    std::string infoSignature;
    // A missing signature is reported as kRefused, not kFetchFailed; only the information file
    // itself reports a fetch failure.
    if (!FetchBytes(SiblingUrl(source.url, ".sig"), local + ".sig", kSignatureLimits, source.retry,
                    &infoSignature) ||
        platform::VerifySignature(info, infoSignature, source.releaseKey) !=
            platform::SignatureCheck::kValid) {
        return Refuse(ReleaseCheck::kRefused, name + ": no valid signature");
    }
    std::string listText;
    std::string listSignature;
    if (!FetchBytes(SiblingUrl(source.url, ".list"), local + ".list", kReleaseListLimits,
                    source.retry, &listText) ||
        !FetchBytes(SiblingUrl(source.url, ".list.sig"), local + ".list.sig", kSignatureLimits,
                    source.retry, &listSignature) ||
        platform::VerifySignature(listText, listSignature, source.releaseKey) !=
            platform::SignatureCheck::kValid) {
        return Refuse(ReleaseCheck::kRefused, name + ".list: missing or without a valid signature");
    }
    // Parsing comes after verification, so only bytes signed by the key are ever parsed.
    std::optional<ReleaseList> list = ParseReleaseList(listText);
    if (!list) {
        return Refuse(ReleaseCheck::kRefused, name + ".list: malformed");
    }
    // Both are signed, so only a mix of two releases can differ here.
    auto listed = list->sha256.find(name);
    if (listed == list->sha256.end() || listed->second != platform::Sha256Hex(info)) {
        return Refuse(ReleaseCheck::kRefused, name + ": not the file its release list names");
    }
    // An old release served for ever would keep players from every fix after it.
    if (now > list->expires && now - list->expires > kReleaseClockSkewSeconds) {
        return Refuse(ReleaseCheck::kExpired, name + ".list: release " +
                                                  std::to_string(list->sequence) + " expired at " +
                                                  UtcText(list->expires));
    }
    std::uint64_t floor = 0;
    // The floor is raised last, so a release refused by any earlier check never raises it.
    switch (RaiseFloor(source.releaseKey, list->sequence, source.minimumSequence, &floor)) {
        case ReleaseCheck::kValid:
            break;
        case ReleaseCheck::kRolledBack:
            return Refuse(ReleaseCheck::kRolledBack,
                          name + ": release " + std::to_string(list->sequence) +
                              " is older than release " + std::to_string(floor) +
                              " accepted before");
        default:
            return Refuse(ReleaseCheck::kStoreError,
                          name + ": the record of accepted releases cannot be read or written");
    }
    // A null `release` still runs every check, including raising the floor, but hands nothing
    // back.
    if (release != nullptr) {
        release->infoText = std::move(info);
        release->list = std::move(*list);
    }
    return ReleaseCheck::kValid;
}

ReleaseCheck FetchVerifiedRelease(const InfoFileSource& source, VerifiedRelease* release) {
    // Uses the wall clock in seconds; the three-argument form lets a caller fix `now`.
    return FetchVerifiedRelease(source, release, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace update
