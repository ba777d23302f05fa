#include "update/SignedRelease.h"

#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "config/SettingText.h"
#include "config/StartupSettings.h"
#include "diag/common.h"
#include "platform/CodeSignature.h"
#include "platform/RegistryStore.h"

namespace update {

namespace {

constexpr std::u16string_view kSequenceValue = u"ReleaseSequence";

bool IsHexDigest(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && text.size() <= kReleaseListLimit) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

ReleaseCheck Refuse(const std::string& why) {
    diag::LogMessage(diag::LogId::kReleaseRefused, why);
    return ReleaseCheck::kRefused;
}

// Fetches `url` + ".sig" beside `localPath` and checks it against the file.
bool SignatureHolds(const std::string& url, const std::string& localPath,
                    const std::string& publicKey, const HttpRetryPolicy& retry) {
    const std::string signature = localPath + ".sig";
    if (HttpDownloadFile(url + ".sig", signature, {}, retry, kSignatureLimits) != HTTPDL_OK) {
        return false;
    }
    return platform::VerifyFileSignature(localPath, signature, publicKey) ==
           platform::SignatureCheck::kValid;
}

}  // namespace

std::optional<ReleaseList> ParseReleaseList(std::string_view text) {
    ReleaseList list;
    bool haveSequence = false;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        std::istringstream words(line);
        std::string kind, first, second, extra;
        words >> kind >> first >> second >> extra;
        if (kind == "sequence" && second.empty() && !haveSequence) {
            std::optional<std::uint64_t> n = ParseNumber(first);
            if (!n) {
                return std::nullopt;
            }
            list.sequence = *n;
            haveSequence = true;
        } else if (kind == "sha256" && IsHexDigest(first) && !second.empty() && extra.empty()) {
            if (!list.sha256.emplace(second, first).second) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!haveSequence) {
        return std::nullopt;
    }
    return list;
}

std::string ReleaseKeySetting() {
    char key[128];
    config::LookupSetting("Deployment", "releasePublicKey", key, sizeof key, "",
                          config::LoadSettingText());
    return key;
}

void LogUnsignedReleaseOnce() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
        diag::LogMessage(diag::LogId::kReleaseNotSigned);
    }
}

std::uint64_t AcceptedReleaseSequence() {
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(config::ProductRegistryKey(), &key) != platform::kRegSuccess) {
        return 0;
    }
    char16_t text[24] = {};
    if (key.QueryString(kSequenceValue, text, std::size(text)) != platform::kRegSuccess) {
        return 0;
    }
    std::string narrow;
    for (char16_t c : std::u16string_view(text)) {
        narrow += static_cast<char>(c);
    }
    return ParseNumber(narrow).value_or(0);
}

void RecordReleaseSequence(std::uint64_t sequence) {
    platform::RegistryKey key;
    platform::RegDisposition disposition{};
    if (platform::RegistryKey::Create(config::ProductRegistryKey(), &key, &disposition) !=
        platform::kRegSuccess) {
        return;
    }
    const std::string digits = std::to_string(sequence);
    key.SetString(kSequenceValue, std::u16string(digits.begin(), digits.end()));
}

std::string UrlFileName(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

ReleaseCheck CheckRelease(const std::string& infoUrl, const std::string& infoLocalPath,
                          const std::string& publicKey, const HttpRetryPolicy& retry,
                          ReleaseList* list) {
    if (publicKey.empty()) {
        return ReleaseCheck::kNotSigned;
    }
    const std::string name = UrlFileName(infoUrl);
    if (!SignatureHolds(infoUrl, infoLocalPath, publicKey, retry)) {
        return Refuse(name + ": no valid signature");
    }
    const std::string listUrl = infoUrl + ".list";
    const std::string listPath = infoLocalPath + ".list";
    if (HttpDownloadFile(listUrl, listPath, {}, retry, kReleaseListLimits) != HTTPDL_OK ||
        !SignatureHolds(listUrl, listPath, publicKey, retry)) {
        return Refuse(name + ".list: missing or without a valid signature");
    }
    std::optional<ReleaseList> parsed = ParseReleaseList(ReadSmallFile(listPath));
    if (!parsed) {
        return Refuse(name + ".list: malformed");
    }
    // Both are signed, so only a mix of two releases can differ here.
    auto listed = parsed->sha256.find(name);
    if (listed == parsed->sha256.end() ||
        listed->second != platform::FileSha256Hex(infoLocalPath)) {
        return Refuse(name + ": not the file its release list names");
    }
    const std::uint64_t accepted = AcceptedReleaseSequence();
    if (parsed->sequence < accepted) {
        diag::LogMessage(diag::LogId::kReleaseRefused,
                         name + ": release " + std::to_string(parsed->sequence) +
                             " is older than release " + std::to_string(accepted) +
                             " accepted before");
        return ReleaseCheck::kRolledBack;
    }
    if (parsed->sequence > accepted) {
        RecordReleaseSequence(parsed->sequence);
    }
    if (list != nullptr) {
        *list = std::move(*parsed);
    }
    return ReleaseCheck::kValid;
}

}  // namespace update
