/*
 * Checks the text formatters for byte sizes, transferred sizes and durations, and the millisecond
 * difference between two calendar times. Each formatter writes a NUL-terminated UTF-16 string into
 * a buffer of ui::kFormatBufferSize units and reports success. Tables of cases run through
 * parameterized tests that compare the narrowed text with the expected string.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/SizeFormat.h"

namespace {

// Keeps only the low byte of each UTF-16 unit, which is faithful only for ASCII text like the
// formatters' output.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text != u'\0'; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out;
}

enum class Fn { kByteSize, kTransferred };

struct SizeCase {
    Fn fn;
    std::int64_t bytes;
    const char* expected;
};
// Prints only the byte count in failure output, so the two 0 cases of different functions look
// alike there.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.bytes;
}

class SizeFormatTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeFormatTest, ProducesText) {
    const SizeCase& c = GetParam();
    char16_t buffer[ui::kFormatBufferSize];
    bool ok = c.fn == Fn::kByteSize ? ui::FormatByteSize(c.bytes, buffer)
                                    : ui::FormatTransferredSize(c.bytes, buffer);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Narrow(buffer), c.expected) << c.bytes;
}

// Worked cases: 1048575 / 1024 is 1023.999, which rounds to 1024.00 KB yet stays in KB. 3939460129
// / 2^30 is 3.669, giving 3.67 GB. -3000000000 + 2^32 is 1294967296. Transferred sizes never drop
// below MB, so 524288 is 0.50 MB.
INSTANTIATE_TEST_SUITE_P(
    Table, SizeFormatTest,
    ::testing::Values(
        SizeCase{Fn::kByteSize, 0, "0 Byte"}, SizeCase{Fn::kByteSize, 1023, "1023 Byte"},
        SizeCase{Fn::kByteSize, 1024, "1.00 KB"}, SizeCase{Fn::kByteSize, 1048575, "1024.00 KB"},
        SizeCase{Fn::kByteSize, 1048576, "1.00 MB"}, SizeCase{Fn::kByteSize, 1073741824, "1.00 GB"},
        SizeCase{Fn::kByteSize, 3939460129, "3.67 GB"},
        SizeCase{Fn::kByteSize, 1099511627776, "1.00 TB"}, SizeCase{Fn::kByteSize, -1, "-1 Byte"},
        // Negative counts print their low 32 bits as a signed number.
        SizeCase{Fn::kByteSize, -4294967296 + 5, "5 Byte"},
        SizeCase{Fn::kByteSize, -3000000000, "1294967296 Byte"},
        // The largest count still fits the 19 visible characters.
        SizeCase{Fn::kByteSize, INT64_MAX, "8388608.00 TB"},
        SizeCase{Fn::kTransferred, 0, "0.00 MB"}, SizeCase{Fn::kTransferred, 524288, "0.50 MB"},
        SizeCase{Fn::kTransferred, 1073741823, "1024.00 MB"},
        SizeCase{Fn::kTransferred, 1073741824, "1.00 GB"},
        SizeCase{Fn::kTransferred, 1099511627776, "1.00 TB"},
        SizeCase{Fn::kTransferred, -1048576, "-1.00 MB"}));

struct DurationCase {
    std::uint32_t seconds;
    const char* expected;
};
void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.seconds << "s";
}

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, ProducesText) {
    char16_t buffer[ui::kFormatBufferSize];
    EXPECT_TRUE(ui::FormatDuration(GetParam().seconds, buffer));
    EXPECT_EQ(Narrow(buffer), GetParam().expected);
}

// Hours do not wrap at a day: UINT32_MAX seconds is 1193046 hours with 1695 seconds left over,
// which are 28 minutes and 15 seconds.
INSTANTIATE_TEST_SUITE_P(Table, DurationTest,
                         ::testing::Values(DurationCase{0, "00:00:00"},
                                           DurationCase{59, "00:00:59"},
                                           DurationCase{3600, "01:00:00"},
                                           DurationCase{3661, "01:01:01"},
                                           DurationCase{360000, "100:00:00"},
                                           DurationCase{UINT32_MAX, "1193046:28:15"}));

// Fills each field by a plain cast to 16 bits; every value the tests pass fits.
ui::CalendarTime At(int year, int month, int day, int h, int m, int s, int ms) {
    ui::CalendarTime t;
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<std::uint16_t>(month);
    t.day = static_cast<std::uint16_t>(day);
    t.hour = static_cast<std::uint16_t>(h);
    t.minute = static_cast<std::uint16_t>(m);
    t.second = static_cast<std::uint16_t>(s);
    t.milliseconds = static_cast<std::uint16_t>(ms);
    return t;
}

// The later time comes first. From 23:59:59 on New Year's Eve to the next midnight is exactly 1000
// ms, and equal times give 0.
TEST(ElapsedMillisecondsTest, CountsAcrossDaysMonthsAndLeapYears) {
    EXPECT_EQ(ui::ElapsedMilliseconds(At(2024, 3, 1, 0, 0, 0, 5), At(2024, 2, 28, 23, 59, 59, 990)),
              // 29 February exists in 2024: one day and 15 ms.
              86'400'000u + 15u);
    EXPECT_EQ(ui::ElapsedMilliseconds(At(2025, 1, 1, 0, 0, 0, 0), At(2024, 12, 31, 23, 59, 59, 0)),
              1000u);
    EXPECT_EQ(ui::ElapsedMilliseconds(At(2024, 5, 5, 1, 2, 3, 4), At(2024, 5, 5, 1, 2, 3, 4)), 0u);
}

// The expected value models one second of difference counted as 10,000,000 steps, wrapped in
// unsigned 64-bit arithmetic before the division by 10,000.
TEST(ElapsedMillisecondsTest, EarlierAfterLaterWrapsAround) {
    // (2^64 - 1000 * 10000) / 10000, as unsigned 64-bit arithmetic gives.
    std::uint64_t wrapped = (~std::uint64_t{0} - 10'000'000 + 1) / 10'000;
    EXPECT_EQ(ui::ElapsedMilliseconds(At(2024, 1, 1, 0, 0, 0, 0), At(2024, 1, 1, 0, 0, 1, 0)),
              wrapped);
}

}  // namespace
