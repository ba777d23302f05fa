// The machine identifier's text and ranking rules: pure functions over bytes.
#include <QChar>
#include <cstring>

#include "report/MachineId.h"

namespace report {

namespace {

// Candidates are copied into a zero-filled 128-byte buffer, so they hold at most 127 characters
// and always end in a terminator.
constexpr std::size_t kCandidateMax = 127;
constexpr std::size_t kBiosTextMax = 49;

enum class BiosRule { kDate, kDashes, kDots };

struct BiosCandidate {
    std::size_t offset;
    BiosRule rule;
};
// In the order the checks run; the first accepted candidate wins.
constexpr BiosCandidate kBiosCandidates[] = {
    {0xEC71, BiosRule::kDate}, {0xF478, BiosRule::kDashes}, {0x6577, BiosRule::kDots},
    {0x7196, BiosRule::kDots}, {0x7550, BiosRule::kDots},
};

// `candidate` holds at most 127 characters and a terminator (128 bytes).
std::optional<std::string> AcceptBiosCandidate(const char (&candidate)[kCandidateMax + 1],
                                               BiosRule rule) {
    // Because the buffer was zero-filled and given at most 127 bytes, strlen stops inside it. An
    // empty candidate is refused here.
    const std::size_t length = std::strlen(candidate);
    if (length < 1 || length > kCandidateMax) {
        return std::nullopt;
    }
    // Every character must be printable ASCII, 0x20 to 0x7E. A single control byte or high byte
    // rejects the whole candidate.
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(candidate[i]);
        if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        }
    }
    bool shaped = false;
    switch (rule) {
        // The shape checks read fixed positions. On a shorter text they meet the terminator or the
        // zero fill and fail, so kDate needs at least 6 characters, kDashes 8 and kDots 12. For
        // example, "ab/cd/ef" passes kDate.
        case BiosRule::kDate:
            shaped = candidate[2] == '/' && candidate[5] == '/';
            break;
        case BiosRule::kDashes:
            shaped = candidate[2] == '-' && candidate[7] == '-';
            break;
        case BiosRule::kDots:
            shaped = candidate[7] == '.' && candidate[11] == '.';
            break;
    }
    if (!shaped) {
        return std::nullopt;
    }
    // An accepted text longer than 49 characters is cut: a 60-character candidate gives its first
    // 49.
    return std::string(candidate, std::min(length, kBiosTextMax));
}

int HexValue(char c) {
    // Only these characters carry a value; '0' and upper-case letters count as 0.
    if (c >= '1' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;
}

}  // namespace

// The virtual prefixes are tested before the all-zero and all-FF check. An address such as
// 00-FF-12-34-56-78 matches none of these and ranks as a tap (-1). The copy into out happens only
// on a strictly higher rank, so among addresses of equal rank the first one seen stays.
int RankAdapterAddress(const std::uint8_t address[6], int best, std::uint8_t out[6]) {
    static constexpr std::uint8_t kVmware[5] = {0x00, 0x50, 0x56, 0xC0, 0x00};
    static constexpr std::uint8_t kDest[5] = {'D', 'E', 'S', 'T', 0x00};
    static constexpr std::uint8_t kRas[3] = {'R', 'A', 'S'};
    bool allZero = true;
    bool allFf = true;
    for (int i = 0; i < 6; ++i) {
        allZero = allZero && address[i] == 0x00;
        allFf = allFf && address[i] == 0xFF;
    }
    int rank = kRankOrdinary;
    if (std::memcmp(address, kVmware, 5) == 0 || std::memcmp(address, kDest, 5) == 0 ||
        std::memcmp(address + 3, kRas, 3) == 0) {
        rank = kRankVirtual;
    } else if (allZero || allFf) {
        rank = kRankNever;
    } else if (address[0] == 0x00 && address[1] == 0xFF) {
        rank = kRankTap;
    }
    if (rank > best) {
        std::memcpy(out, address, 6);
        return rank;
    }
    return best;
}

bool PickAdapterAddress(const std::vector<platform::HardwareAddress>& primary,
                        const std::vector<platform::HardwareAddress>& secondary,
                        std::uint8_t out[6]) {
    // Starting at -3 means an address ranked -3 is never copied, so out is written only when the
    // function returns true.
    int best = kRankNever;
    for (const auto* list : {&primary, &secondary}) {
        for (const platform::HardwareAddress& address : *list) {
            // The break leaves only the inner loop. The outer loop still moves on to secondary,
            // where this check breaks again before anything is ranked.
            if (best == kRankOrdinary) {
                break;
            }
            best = RankAdapterAddress(address.data(), best, out);
        }
    }
    return best > kRankNever;
}

bool IsAlphanumericByte(char c) {
    // Sign extension maps 'A' (0x41) to U+0041, but maps 0xE9 to -23 and so to U+FFE9 rather than
    // U+00E9; QChar then judges that unit.
    const auto unit = static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(c)));
    return QChar(unit).isLetterOrNumber();
}

void TrimToAlphanumeric(char* text) {
    char* kept = text;
    // After this loop, kept points at the first alphanumeric character or at the terminator.
    while (*kept != '\0' && !IsAlphanumericByte(*kept)) {
        ++kept;
    }
    std::size_t length = std::strlen(kept);
    // length > 1 keeps the first kept character, which the first loop already found to be
    // alphanumeric. An all-symbol text leaves length 0, so nothing is moved and the text stays as
    // it was.
    while (length > 1 && !IsAlphanumericByte(kept[length - 1])) {
        kept[--length] = '\0';
    }
    // No terminator is copied: the untrimmed tail stays behind the kept text.
    std::memmove(text, kept, length);
}

// Each word gives its high byte first, so 0x4142 becomes "AB". Words 10 to 19 give 20 characters,
// and text[20] terminates them.
void IdentifyWordsToText(const platform::IdentifyWords& words, char text[21]) {
    for (int i = 0; i < 10; ++i) {
        const std::uint16_t word = words[10 + static_cast<std::size_t>(i)];
        text[2 * i] = static_cast<char>(word >> 8);
        text[2 * i + 1] = static_cast<char>(word & 0xFF);
    }
    text[20] = '\0';
    // Trailing spaces are cleared only down to index 1; text[0] is never cleared, even when it is
    // a space.
    for (int i = 19; i >= 1 && text[i] == ' '; --i) {
        text[i] = '\0';
    }
}

// Each group of four characters yields its second pair first: "31323334" gives 0x33, 0x31, 0x34,
// 0x32, that is "3142". at() reads past the end as '\0', worth 0, and an upper-case digit also
// counts 0, so "4A" gives 0x40.
std::string DecodeHexSerial(const char* text) {
    const std::size_t length = std::strlen(text);
    auto at = [&](std::size_t i) { return i < length ? text[i] : '\0'; };
    std::string decoded;
    for (std::size_t group = 0; group < length; group += 4) {
        for (std::size_t pair : {group + 2, group}) {
            const int value = HexValue(at(pair)) * 16 + HexValue(at(pair + 1));
            if (value > 0) {
                decoded.push_back(static_cast<char>(value));
            }
        }
    }
    return decoded;
}

// Offsets beyond the block are skipped. A candidate near the end of a short block copies only the
// bytes up to the end.
std::optional<std::string> PickBiosText(const std::uint8_t* block, std::size_t size) {
    for (const BiosCandidate& c : kBiosCandidates) {
        if (c.offset >= size) {
            continue;
        }
        char candidate[kCandidateMax + 1] = {};
        std::memcpy(candidate, block + c.offset, std::min(kCandidateMax, size - c.offset));
        if (std::optional<std::string> text = AcceptBiosCandidate(candidate, c.rule)) {
            return text;
        }
    }
    return std::nullopt;
}

// Rules form the outer loop, so every text is tried as a date before any text is tried for dashes;
// a later date text therefore beats an earlier dashes one. Each text is cut to 127 bytes before
// the checks.
std::optional<std::string> PickDmiBiosText(const std::vector<std::string>& texts) {
    for (BiosRule rule : {BiosRule::kDate, BiosRule::kDashes, BiosRule::kDots}) {
        for (const std::string& text : texts) {
            char candidate[kCandidateMax + 1] = {};
            std::memcpy(candidate, text.data(), std::min(kCandidateMax, text.size()));
            if (std::optional<std::string> accepted = AcceptBiosCandidate(candidate, rule)) {
                return accepted;
            }
        }
    }
    return std::nullopt;
}

}  // namespace report
