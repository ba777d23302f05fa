// The machine identifier: its ranking and text rules as tables, the digest
// over facts handed in by probes, and this computer's own probes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "report/MachineId.h"

namespace {

using platform::HardwareAddress;

// By the ranking table below, ordinary addresses rank 0, the tap prefix -1, and the
// virtual-machine prefix and the DEST and RAS texts -2, while all-zero and all-0xFF addresses are
// never chosen at all.
const HardwareAddress kOrdinary{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const HardwareAddress kOrdinary2{0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
const HardwareAddress kVmware{0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
const HardwareAddress kDest{'D', 'E', 'S', 'T', 0x00, 0x07};
const HardwareAddress kRas{0x20, 0x41, 0x42, 'R', 'A', 'S'};
const HardwareAddress kTap{0x00, 0xFF, 0x12, 0x34, 0x56, 0x78};
const HardwareAddress kTap2{0x00, 0xFF, 0x99, 0x88, 0x77, 0x66};
const HardwareAddress kZero{};
const HardwareAddress kAllFf{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// --- ranking ---------------------------------------------------------------

struct RankCase {
    const char* name;
    HardwareAddress address;
    // Rank of the best address seen so far; -3 is below every rank the table yields and means
    // nothing has been chosen yet.
    int best;
    // The rank the function must return: the new best, or best itself when the address does not
    // beat it.
    int expected;
    // Whether the address must have been written to the output buffer.
    bool copied;
};

// Prints only the name, so gtest shows the case instead of dumping raw bytes.
void PrintTo(const RankCase& c, std::ostream* os) {
    *os << c.name;
}

class RankAdapterAddressTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(RankAdapterAddressTest, RanksAndCopiesOnlyAStrictlyBetterAddress) {
    const RankCase& c = GetParam();
    // Filled with 9s so any write by the function shows up in the comparison below.
    HardwareAddress out{9, 9, 9, 9, 9, 9};
    // The address's rank replaces best only when strictly greater, and only then is it copied; for
    // example, kVmware (-2) against best -1 returns -1 and leaves out alone, and an equal rank
    // also keeps the earlier address.
    EXPECT_EQ(report::RankAdapterAddress(c.address.data(), c.best, out.data()), c.expected);
    const HardwareAddress untouched{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(out, c.copied ? c.address : untouched);
}

INSTANTIATE_TEST_SUITE_P(Table, RankAdapterAddressTest,
                         ::testing::Values(RankCase{"Ordinary", kOrdinary, -3, 0, true},
                                           RankCase{"VirtualMachinePrefix", kVmware, -3, -2, true},
                                           RankCase{"DestText", kDest, -3, -2, true},
                                           RankCase{"RasInBytesFourToSix", kRas, -3, -2, true},
                                           RankCase{"TapPrefix", kTap, -3, -1, true},
                                           RankCase{"AllZeroNeverChosen", kZero, -3, -3, false},
                                           RankCase{"AllFfNeverChosen", kAllFf, -3, -3, false},
                                           RankCase{"EqualRankKeepsTheEarlier", kOrdinary2, 0, 0,
                                                    false},
                                           RankCase{"TapBeatsVirtual", kTap, -2, -1, true},
                                           RankCase{"VirtualLosesToTap", kVmware, -1, -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PickCase {
    const char* name;
    // Walked first, in order.
    std::vector<HardwareAddress> primary;
    // Consulted only when the first list held no rank-0 address.
    std::vector<HardwareAddress> secondary;
    // Whether any usable address exists; when false, chosen is not checked.
    bool found;
    HardwareAddress chosen;
};

void PrintTo(const PickCase& c, std::ostream* os) {
    *os << c.name;
}

class PickAdapterAddressTest : public ::testing::TestWithParam<PickCase> {};

TEST_P(PickAdapterAddressTest, FirstOrdinaryWinsElseTheBestRank) {
    const PickCase& c = GetParam();
    HardwareAddress out{};
    // The walk covers the first list and then the second and stops at the first rank-0 address;
    // otherwise the best rank is kept, with the earlier address winning ties, so kTap in the first
    // list beats kTap2 in the second. Only all-zero or all-0xFF addresses, or none at all, give
    // false.
    ASSERT_EQ(report::PickAdapterAddress(c.primary, c.secondary, out.data()), c.found);
    if (c.found) {
        EXPECT_EQ(out, c.chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PickAdapterAddressTest,
    ::testing::Values(
        PickCase{"TapAfterVirtualWins", {kVmware, kTap}, {}, true, kTap},
        PickCase{"OrdinaryLaterWinsAndStopsTheWalk",
                 {kVmware, kTap, kOrdinary, kOrdinary2},
                 {},
                 true,
                 kOrdinary},
        PickCase{"OnlyAllZero", {kZero}, {}, false, {}},
        PickCase{"OnlyAllFf", {kAllFf}, {}, false, {}}, PickCase{"NothingAtAll", {}, {}, false, {}},
        PickCase{"SecondListWhenTheFirstIsEmpty", {}, {kOrdinary}, true, kOrdinary},
        PickCase{"SecondListWhenTheFirstHasNoOrdinary", {kTap}, {kOrdinary}, true, kOrdinary},
        PickCase{"EqualRankFirstListWins", {kTap}, {kTap2}, true, kTap},
        PickCase{"SecondListUnusedAfterAnOrdinary", {kOrdinary}, {kOrdinary2}, true, kOrdinary}),
    [](const auto& info) { return std::string(info.param.name); });

// --- texts -------------------------------------------------------------------

struct TrimCase {
    const char* name;
    std::string input;
    std::string expected;  // the buffer up to its first terminator
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.name;
}

class TrimToAlphanumericTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimToAlphanumericTest, TrimsInPlaceLeavingTheOldTailBehind) {
    const TrimCase& c = GetParam();
    // Zeroing the 64-byte buffer terminates the copied input and fixes the bytes after it, which
    // the kept tail below depends on.
    char buffer[64] = {};
    std::memcpy(buffer, c.input.data(), c.input.size());
    // Trailing non-alphanumerics become terminators, and the kept span moves to the front with no
    // terminator written after it; for "  AB12  ", the last two blanks become terminators, "AB12"
    // moves to offsets 0 to 3, and offsets 4 and 5 still hold "12", giving "AB1212". A buffer of
    // only blanks is left unchanged.
    report::TrimToAlphanumeric(buffer);
    EXPECT_EQ(std::string(buffer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrimToAlphanumericTest,
    ::testing::Values(TrimCase{"TwoLeadingBlanks", "  AB12", "AB1212"},
                      TrimCase{"FourLeadingBlanks", "    WD-XYZ", "WD-XYZ-XYZ"},
                      TrimCase{"TrailingBlanks", "AB12  ", "AB12"},
                      TrimCase{"BothSides", "  AB12  ", "AB1212"},
                      TrimCase{"NothingToTrim", "S1ABC123", "S1ABC123"},
                      TrimCase{"SingleKeptCharacter", "-X-", "XX"},
                      TrimCase{"OnlyBlanksStayAsTheyAre", "   ", "   "}, TrimCase{"Empty", "", ""},
                      // 0xB1 becomes U+FFB1, a halfwidth letter; 0xE0 becomes
                      // U+FFE0, a currency sign.
                      TrimCase{"HighByteThatIsALetter",
                               "\xB1"
                               "A",
                               "\xB1"
                               "A"},
                      TrimCase{"HighByteThatIsASign",
                               "\xE0"
                               "A",
                               "AA"}),
    [](const auto& info) { return std::string(info.param.name); });

// Puts the 20 characters into words 10 to 19, two per word with the first character in the high
// byte; the string must have at least 20 characters.
platform::IdentifyWords WordsWithSerial(const std::string& twenty) {
    platform::IdentifyWords words{};
    words[9] = 0x4142;  // neighbours must not leak in
    words[20] = 0x4344;
    for (std::size_t i = 0; i < 10; ++i) {
        words[10 + i] = static_cast<std::uint16_t>(static_cast<unsigned char>(twenty[2 * i]) << 8 |
                                                   static_cast<unsigned char>(twenty[2 * i + 1]));
    }
    return words;
}

TEST(IdentifyWordsToText, HighByteFirstAndTrailingBlanksBecomeTerminators) {
    // Room for the 20 serial characters and a terminator.
    char text[21];
    // Trailing blanks become terminators while leading blanks stay, and offset 0 is kept even when
    // it is a blank.
    report::IdentifyWordsToText(WordsWithSerial("S1ABC123            "), text);
    EXPECT_STREQ(text, "S1ABC123");
    report::IdentifyWordsToText(WordsWithSerial("            S1ABC123"), text);
    EXPECT_STREQ(text, "            S1ABC123");
    report::IdentifyWordsToText(WordsWithSerial("                    "), text);
    EXPECT_STREQ(text, " ") << "the first character is never cut";
}

struct HexCase {
    const char* name;
    const char* input;
    const char* expected;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeHexSerialTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(DecodeHexSerialTest, SwapsThePairsOfEachGroupAndDropsZeros) {
    // Within each group of four hex digits, the two pairs swap places and each pair is read as a
    // byte, with zero bytes dropped: "3146" gives the byte for 46 and then 31, "F1". Upper-case
    // A–F counts as digit zero, so "4A" reads as 40, "@", and a missing last digit also counts as
    // zero, so "314" gives "@1".
    EXPECT_EQ(report::DecodeHexSerial(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeHexSerialTest,
                         ::testing::Values(HexCase{"OneGroup", "3146", "F1"},
                                           HexCase{"TwoGroups", "30314142", "10BA"},
                                           HexCase{"ZerosDropped", "00003100", "1"},
                                           HexCase{"UpperCaseCountsZero", "4A4B", "@@"},
                                           HexCase{"ShortLastGroup", "314", "@1"},
                                           HexCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- BIOS texts --------------------------------------------------------------

struct BiosCase {
    const char* name;
    std::vector<std::pair<std::size_t, std::string>> writes;
    std::optional<std::string> expected;
};

void PrintTo(const BiosCase& c, std::ostream* os) {
    *os << c.name;
}

class PickBiosTextTest : public ::testing::TestWithParam<BiosCase> {};

TEST_P(PickBiosTextTest, FirstPrintableCandidateOfTheRightShapeWins) {
    // Each case writes its texts at fixed offsets into a zeroed block of 0xFFFF bytes.
    std::vector<std::uint8_t> block(0xFFFF, 0);
    for (const auto& [offset, text] : GetParam().writes) {
        std::memcpy(block.data() + offset, text.data(), text.size());
    }
    // Candidates are tried in a fixed order, and the first that is printable and has its expected
    // shape wins: the slash date at 0xEC71 comes before the dashed text at 0xF478, and the dotted
    // text at 0x6577 before the one at 0x7550. Longer texts are cut to 49 characters, and nullopt
    // means no candidate fitted.
    EXPECT_EQ(report::PickBiosText(block.data(), block.size()), GetParam().expected);
}

// 60 characters, so a date prefix followed by these runs past the 49-character cut.
const std::string kLong(60, 'x');
// 206 bytes with no terminator among them; the expected result is still their first 49.
const std::string kUnterminated = "01/02/" + std::string(200, 'y');

INSTANTIATE_TEST_SUITE_P(
    Table, PickBiosTextTest,
    ::testing::Values(
        BiosCase{"DateAtItsPlace", {{0xEC71, "08/15/12"}}, "08/15/12"},
        BiosCase{"ControlCharacterRejectsTheDate",
                 {{0xEC71, "08/15/12\x07"}, {0xF478, "AB-CDEF-GH"}},
                 "AB-CDEF-GH"},
        BiosCase{"DateBeforeDashes", {{0xEC71, "08/15/12"}, {0xF478, "AB-CDEF-GH"}}, "08/15/12"},
        BiosCase{"DotsAtTheSecondPlace", {{0x7196, "ABCDEFG.IJK.L"}}, "ABCDEFG.IJK.L"},
        BiosCase{"DotsInPlaceOrder",
                 {{0x7550, "1234567.901.3"}, {0x6577, "abcdefg.ijk.m"}},
                 "abcdefg.ijk.m"},
        BiosCase{"WrongShape", {{0xEC71, "08-15-12"}, {0xF478, "A-B-C-D-E"}}, std::nullopt},
        BiosCase{"CutTo49", {{0xEC71, "08/15/" + kLong}}, ("08/15/" + kLong).substr(0, 49)},
        BiosCase{"At127WithoutTerminator", {{0xEC71, kUnterminated}}, kUnterminated.substr(0, 49)},
        BiosCase{"Nothing", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PickDmiBiosText, SameChecksOverTheFirmwareTexts) {
    // Firmware texts pass the same shape checks: "1.2.3" is passed over in favour of the date,
    // while "rel-1.16.0" or an empty list gives nothing.
    EXPECT_EQ(report::PickDmiBiosText({"1.2.3", "12/01/2023"}), "12/01/2023");
    EXPECT_EQ(report::PickDmiBiosText({"rel-1.16.0"}), std::nullopt);
    EXPECT_EQ(report::PickDmiBiosText({}), std::nullopt);
}

// --- digest and gathering ----------------------------------------------------

TEST(MachineIdText, FourLittleEndianWordsInUpperCaseHex) {
    report::MachineIdBytes id{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // The 16 bytes are read as four little-endian 32-bit words, each printed as eight upper-case
    // hex digits, so the bytes 00 11 22 33 print as 33221100.
    EXPECT_EQ(report::MachineIdText(id), "3322110077665544BBAA9988FFEEDDCC");
}

struct GatherCase {
    const char* name;
    report::MachineProbes probes;
    const char* expected;
};

void PrintTo(const GatherCase& c, std::ostream* os) {
    *os << c.name;
}

// The lambdas capture by value, so the returned probes own their data; the same two disks, sda and
// sdb, are listed in every case.
report::MachineProbes Probes(std::vector<HardwareAddress> adapters,
                             std::optional<platform::IdentifyWords> identify,
                             std::optional<std::string> serial, std::uint32_t word,
                             std::optional<std::vector<std::uint8_t>> block,
                             std::vector<std::string> dmi) {
    report::MachineProbes p;
    p.adapters = [=] { return adapters; };
    p.disks = [] { return std::vector<std::string>{"sda", "sdb"}; };
    // Only the second drive answers.
    p.identify = [=](const std::string& disk) { return disk == "sdb" ? identify : std::nullopt; };
    p.diskSerial = [=](const std::string& disk) { return disk == "sdb" ? serial : std::nullopt; };
    // The processor word is always reported, so every digest here covers at least its four bytes.
    p.processorWord = [=] { return word; };
    p.biosBlock = [=] { return block; };
    p.dmiTexts = [=] { return dmi; };
    return p;
}

// Places a date at the first offset PickBiosText checks, in an otherwise zeroed block.
std::vector<std::uint8_t> BlockWithDate() {
    std::vector<std::uint8_t> block(0xFFFF, 0);
    std::memcpy(block.data() + 0xEC71, "08/15/12", 8);
    return block;
}

report::MachineProbes ThrowingAdapters() {
    // Starts from probes that would yield an address and a word, then makes the adapter probe
    // throw.
    report::MachineProbes p = Probes({kOrdinary}, std::nullopt, std::nullopt, 7, std::nullopt, {});
    p.adapters = []() -> std::vector<HardwareAddress> { throw std::runtime_error("probe"); };
    return p;
}

class ComputeMachineIdTest : public ::testing::TestWithParam<GatherCase> {};

// Expected texts are MD5 digests computed apart (Python's hashlib) over the
// facts in order, in the identifier's word order.
TEST_P(ComputeMachineIdTest, DigestsTheFactsTheProbesFind) {
    report::MachineIdBytes id{};
    // ComputeMachineId returns true for every case here, the throwing probe included, and fills id
    // with the digest.
    ASSERT_TRUE(report::ComputeMachineId(GetParam().probes, id));
    EXPECT_EQ(report::MachineIdText(id), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComputeMachineIdTest,
    ::testing::Values(
        // MD5 of the four zero bytes of the feature word alone.
        GatherCase{"NothingFoundButTheWord",
                   Probes({}, std::nullopt, std::nullopt, 0, std::nullopt, {}),
                   "84FFD3F1327729431DF22D866272E5C4"},
        // Address, the 49-byte field "S1ABC123    S1ABC123", word, BIOS date.
        GatherCase{"EveryFact",
                   Probes({kVmware, kOrdinary}, WordsWithSerial("            S1ABC123"),
                          std::nullopt, 0x178BFBFF, BlockWithDate(), {"01/01/2000"}),
                   "81B24EB5D7FEE4DE56F523F7F7801707"},
        // No identify data: the system's serial text "    WD-XYZ" trimmed.
        GatherCase{"SerialTextOfTheSystem",
                   Probes({kZero}, std::nullopt, std::string("    WD-XYZ"), 1, std::nullopt, {}),
                   "B8C2A2BA207A399DE346C445E36B1399"},
        // A rejected identify text gives way to nothing; the tap address and
        // the DMI date stand in.
        GatherCase{"RejectedSerialAndDmiDate",
                   Probes({kTap}, WordsWithSerial("--------------------"), std::string("  "), 0,
                          std::nullopt, {"12/01/2023"}),
                   "CF333257CB3DB247D2077C7782E07494"},
        // A probe that throws ends the gathering: the digest of nothing.
        GatherCase{"FailingProbeEndsTheGathering", ThrowingAdapters(),
                   "D98C1DD404B2008F980980E97E42F8EC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeMachineId, ThisComputerGivesTheSameTextEachTime) {
    // The overload without arguments runs this computer's real probes; its text must be 32
    // upper-case hex digits and match a second call exactly.
    const std::string first = report::MachineIdText();
    ASSERT_EQ(first.size(), 32u);
    for (char c : first) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << first;
    }
    EXPECT_EQ(report::MachineIdText(), first);
}

}  // namespace
