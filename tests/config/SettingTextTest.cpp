/*
 * Tests config::LookupSetting, a section-and-key lookup over INI-style text, with a table of
 * cases. Each case gives the text, section, key, buffer size and default, plus the expected return
 * value and buffer contents. One parameterised test runs every case against a 64-byte buffer
 * pre-filled with 'X', so bytes left untouched and bytes written past the size both show. A last
 * test loads the built-in setting text with LoadSettingText and checks three of its values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/SettingText.h"

namespace {

// One row of the table; a null defaultText paired with a null expected means a failed lookup must
// not write the buffer at all.
struct LookupCase {
    const char* name;
    const char* text;  // nullptr: no setting text at all
    const char* section;
    const char* key;
    // The size handed to LookupSetting; it must stay at most 64, the test buffer's size, and below
    // 64 it also lets the test check the byte just past it.
    std::size_t size;
    const char* defaultText;
    bool found;
    // The string expected in the buffer, whether it came from the text or from the default.
    const char* expected;
};

class LookupSettingTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupSettingTest, FindsValueOrDefault) {
    const LookupCase& c = GetParam();
    char buffer[64];
    // The 'X' fill marks every byte the call leaves alone, which the untouched-buffer check and
    // the bound check at buffer[size] both rely on.
    std::memset(buffer, 'X', sizeof buffer);
    // Arguments in order: section, key, output buffer, its size, default, and the text last.
    bool found = config::LookupSetting(c.section, c.key, buffer, c.size, c.defaultText, c.text);
    EXPECT_EQ(found, c.found);
    if (c.expected == nullptr) {
        EXPECT_EQ(buffer[0], 'X') << "buffer must stay untouched";
        return;
    }
    EXPECT_STREQ(buffer, c.expected);
    // Zero fill is checked only for found values; for "plain", bytes 4 to 63 after "NURA" must all
    // be zero.
    if (c.found) {
        // The whole buffer is zero-filled beyond the value.
        for (std::size_t i = std::strlen(c.expected); i < c.size; ++i) {
            EXPECT_EQ(buffer[i], '\0') << "at " << i;
        }
    }
    // Nothing is written past the given size.
    if (c.size < sizeof buffer) {
        EXPECT_EQ(buffer[c.size], 'X');
    }
}

// The Url value holds its own '=', which shows that only the first '=' on a line splits key from
// value.
const char kBasic[] = "[General]\nProductName=NURA\nUrl=http://h/x?a=b\n";

// The cases fix the rules: no blanks are trimmed around keys or values, names match whole, only
// the first match counts across repeated sections, ';' marks a comment only at the line start, CR,
// LF and CRLF all end lines, and a header counts only at a line start and only when closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupSettingTest,
    ::testing::Values(
        LookupCase{"plain", kBasic, "General", "ProductName", 64, "D", true, "NURA"},
        LookupCase{"value keeps later equals signs", kBasic, "General", "Url", 64, "D", true,
                   "http://h/x?a=b"},
        LookupCase{"missing key gives default", kBasic, "General", "Nope", 64, "D", false, "D"},
        LookupCase{"missing key without default", kBasic, "General", "Nope", 64, nullptr, false,
                   nullptr},
        LookupCase{"null text gives default", nullptr, "General", "ProductName", 64, "D", false,
                   "D"},
        LookupCase{"empty text gives default", "", "General", "ProductName", 64, "D", false, "D"},
        LookupCase{"blank before equals belongs to the key", "[General]\nProductName =A\n",
                   "General", "ProductName", 64, "D", false, "D"},
        LookupCase{"blank before key belongs to the key", "[General]\nA=1\n ProductName=A\n",
                   "General", "ProductName", 64, "D", false, "D"},
        LookupCase{"blank after equals belongs to the value", "[General]\nSize= 12 \n", "General",
                   "Size", 64, "D", true, " 12 "},
        LookupCase{"key prefix does not match", "[General]\nProduct=A\n", "General", "ProductName",
                   64, "D", false, "D"},
        LookupCase{"longer key does not match", "[General]\nProductNameX=A\n", "General",
                   "ProductName", 64, "D", false, "D"},
        LookupCase{"section prefix does not match", "[Gene]\nK=A\n[GeneralX]\nK=B\n", "General",
                   "K", 64, "D", false, "D"},
        LookupCase{"repeated sections searched in order",
                   "[General]\nA=1\n[Other]\nK=2\n[General]\nK=3\nK=4\n", "General", "K", 64, "D",
                   true, "3"},
        LookupCase{"first matching line wins", "[General]\nK=1\nK=2\n", "General", "K", 64, "D",
                   true, "1"},
        LookupCase{"comment line skipped", "[General]\n;K=1\nK=2\n", "General", "K", 64, "D", true,
                   "2"},
        LookupCase{"comment with blank before is a key line", "[General]\n ;K=1\nK=2\n", "General",
                   "K", 64, "D", true, "2"},
        LookupCase{"CR line ends", "[General]\rA=1\rK=2\r", "General", "K", 64, "D", true, "2"},
        LookupCase{"CRLF line ends", "[General]\r\nA=1\r\nK=2\r\n", "General", "K", 64, "D", true,
                   "2"},
        LookupCase{"value ends at CR", "[General]\r\nK=abc\r\n", "General", "K", 64, "D", true,
                   "abc"},
        LookupCase{"last line without line end", "[General]\nK=end", "General", "K", 64, "D", true,
                   "end"},
        LookupCase{"blanks after the header are skipped, even before the first key",
                   "[General]\n  K=1\n", "General", "K", 64, "D", true, "1"},
        LookupCase{"whitespace after header skipped", "[General]  \t\r\n\r\n\nK=v\n", "General",
                   "K", 64, "D", true, "v"},
        LookupCase{"header only after a line end", "[Other]\nK=1 [General]\nX=2\n", "General", "X",
                   64, "D", false, "D"},
        LookupCase{"bracket inside a value does not end the section", "[General]\nA=[x]\nK=2\n",
                   "General", "K", 64, "D", true, "2"},
        LookupCase{"line without equals skipped", "[General]\nK\nK=2\n", "General", "K", 64, "D",
                   true, "2"},
        LookupCase{"empty value found", "[General]\nK=\n", "General", "K", 64, "D", true, ""},
        LookupCase{"key in other section not found", "[Other]\nK=1\n", "General", "K", 64, "D",
                   false, "D"},
        LookupCase{"value truncated to size - 1", "[General]\nK=abcdefgh\n", "General", "K", 5, "D",
                   true, "abcd"},
        LookupCase{"default truncated to buffer", "[General]\n", "General", "K", 4, "defaults",
                   false, "def"},
        LookupCase{"unterminated header", "[General\nK=1\n", "General", "K", 64, "D", false, "D"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) {
        // Test names may hold only letters, digits and '_', so every other character of the case
        // name becomes '_', as in "CR line ends" giving "CR_line_ends".
        std::string n = info.param.name;
        for (char& ch : n) {
            // The cast keeps bytes above 127 from reaching isalnum as negative values.
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return n;
    });

TEST(SettingText, BuiltInTextHasGeneralSectionAndLoopbackAddresses) {
    const char* text = config::LoadSettingText();
    ASSERT_NE(text, nullptr);
    char value[256];
    // An empty default leaves an empty string on a failed lookup, and ASSERT stops the test before
    // any comparison.
    ASSERT_TRUE(config::LookupSetting("General", "ProductName", value, sizeof value, "", text));
    EXPECT_STREQ(value, "NURADownloader");
    ASSERT_TRUE(config::LookupSetting("General", "configureFileDownloadUrl", value, sizeof value,
                                      "", text));
    // rfind from position 0 matches only at the start, so this tests that the value begins with
    // the loopback prefix.
    EXPECT_EQ(std::string(value).rfind("http://127.0.0.1:", 0), 0u) << value;
    ASSERT_TRUE(
        config::LookupSetting("Deployment", "outsideDiscovery", value, sizeof value, "", text));
    EXPECT_STREQ(value, "0");
}

}  // namespace
