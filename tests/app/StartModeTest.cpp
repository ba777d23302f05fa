/*
 * Checks ParseStartMode against a table of command lines and a length limit. In the table,
 * bin_start; at the start of the line or after a space sets binStart, and the rest of the line
 * becomes updateUrl. updateFailed;start sets updateFailed under the same rule. A different case, a
 * missing letter, a space before the semicolon, a preceding semicolon or no semicolon leaves both
 * flags false and the URL empty.
 */
#include <gtest/gtest.h>

#include "app/StartMode.h"

namespace {

struct ModeCase {
    const char16_t* commandLine;
    bool binStart;
    bool updateFailed;
    const char16_t* url;
};

class StartModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(StartModeTest, Parses) {
    const ModeCase& c = GetParam();
    app::StartOptions o = app::ParseStartMode(c.commandLine);
    EXPECT_EQ(o.binStart, c.binStart);
    EXPECT_EQ(o.updateFailed, c.updateFailed);
    EXPECT_EQ(o.updateUrl, std::u16string(c.url));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartModeTest,
    ::testing::Values(ModeCase{u"/opt/ReVudovizazo", false, false, u""},
                      ModeCase{u"/opt/ReVudovizazo.bin bin_start;http://127.0.0.1/new", true, false,
                               u"http://127.0.0.1/new"},
                      ModeCase{u"bin_start;u", true, false, u"u"},
                      ModeCase{u"/opt/ReVudovizazo updateFailed;start", false, true, u""},
                      ModeCase{u"/opt/ReVudovizazo bin_start", false, false, u""},
                      ModeCase{u"in_start;http://x", false, false, u""},
                      ModeCase{u"a;bin_start;http://x", false, false, u""},
                      ModeCase{u"/opt/x BIN_START;http://x", false, false, u""},
                      ModeCase{u"/opt/x bin_start ;http://x", false, false, u""},
                      ModeCase{u"/opt/x updatefailed;start", false, false, u""},
                      ModeCase{u"pdateFailed;start", false, false, u""},
                      ModeCase{u"/opt/x bin_start;http://a;b", true, false, u"http://a;b"},
                      ModeCase{u"/opt/x bin_start;", true, false, u""}),
    [](const ::testing::TestParamInfo<ModeCase>& info) {
        // The cases carry no names, so each is named by its place in the table, Line0 to Line12.
        return "Line" + std::to_string(info.index);
    });

// A 400-character URL comes back as its first 260 characters, and binStart is still set.
TEST(StartMode, UpdateUrlIsCutTo260Characters) {
    std::u16string url(400, u'a');
    app::StartOptions o = app::ParseStartMode(u"x bin_start;" + url);
    EXPECT_TRUE(o.binStart);
    EXPECT_EQ(o.updateUrl, std::u16string(260, u'a'));
}

}  // namespace
