// Free space of a save directory on the sandbox's own volume, compared with
// the standard library's independent query, and the hook tests use to set it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/DiskSpace.h"
#include "tests/support/TestSandbox.h"

namespace {

// Other processes write to the same volume while the test runs.
constexpr std::uint64_t kTolerance = 256ull << 20;

// Absolute difference without unsigned wrap-around: Distance(5, 8) is 3, not a huge value.
std::uint64_t Distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

// Paths below the sandbox that may be missing, may contain .., or may lie under a regular file.
// Each should still report the space of the sandbox's volume.
struct PathCase {
    const char* name;
    const char* relative;  // below the sandbox; the sandbox's volume answers
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class FreeSpaceOfPath : public ::testing::TestWithParam<PathCase> {
protected:
    testing_support::TestSandbox sandbox_;
};

// The directory and file are created before the reference is taken, so both figures come after
// these writes.
TEST_P(FreeSpaceOfPath, IsWhatTheVolumeHasForTheUser) {
    std::filesystem::create_directories(sandbox_.Path("games"));
    testing_support::WriteFile(sandbox_.Path("a-file"), "x");
    // available is the space an unprivileged user may use, which is the figure FreeBytesAvailable
    // is compared with.
    const std::uint64_t expected = std::filesystem::space(sandbox_.root()).available;
    ASSERT_GT(expected, 0u);
    const std::uint64_t free = platform::FreeBytesAvailable(sandbox_.Path(GetParam().relative));
    EXPECT_LE(Distance(free, expected), kTolerance) << free << " vs " << expected;
}

INSTANTIATE_TEST_SUITE_P(Paths, FreeSpaceOfPath,
                         ::testing::Values(PathCase{"ExistingDirectory", "games"},
                                           PathCase{"MissingDirectory", "games/new"},
                                           PathCase{"MissingParentsWithTrailingSlash",
                                                    "not/yet/there/"},
                                           PathCase{"DotDotInsideThePath", "games/../games/new"},
                                           PathCase{"BelowARegularFile", "a-file/sub"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty path gives 0 instead of falling back to some default directory.
TEST(FreeSpace, EmptyPathHasNoVolume) {
    EXPECT_EQ(platform::FreeBytesAvailable(""), 0u);
}

TEST(FreeSpace, ProbeSetByATestAnswersUntilRemoved) {
    testing_support::TestSandbox sandbox;
    std::string asked;
    // The probe receives the exact path that was passed in and overrides the real query.
    platform::SetFreeSpaceProbe([&asked](const std::string& directory) {
        asked = directory;
        return std::uint64_t{4096};
    });
    EXPECT_EQ(platform::FreeBytesAvailable(sandbox.Path("games")), 4096u);
    EXPECT_EQ(asked, sandbox.Path("games"));
    // An empty function removes the probe. The real answer for the sandbox volume is then expected
    // to exceed the probe's 4096.
    platform::SetFreeSpaceProbe({});
    EXPECT_GT(platform::FreeBytesAvailable(sandbox.root()), 4096u);
}

}  // namespace
