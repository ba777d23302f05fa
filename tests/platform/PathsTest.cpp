// The per-user temporary directory inside a shared one (as /tmp is): made
// private when missing, and never used when another user could have put it
// there or could write into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Paths.h"
#include "tests/support/TestSandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

enum class Planted { kNothing, kPrivateDirectory, kOpenDirectory, kForeignDirectory, kLink, kFile };

struct TempCase {
    const char* name;
    Planted planted;
    const char* refusal;  // "" when the directory is used
};
void PrintTo(const TempCase& c, std::ostream* os) {
    *os << c.name;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class UserTempDirectoryTest : public ::testing::TestWithParam<TempCase> {
protected:
    void SetUp() override {
        shared_ = sandbox_.Path("shared");
        fs::create_directories(shared_);
        chmod(shared_.c_str(), 01777);  // everybody's, sticky: as /tmp
        wanted_ = shared_ + "/ReVudovizazo-" + std::to_string(geteuid());
        victim_ = sandbox_.Path("victim");
        fs::create_directories(victim_);
        chmod(victim_.c_str(), 0700);
    }

    testing_support::TestSandbox sandbox_;
    std::string shared_;
    std::string wanted_;
    std::string victim_;
};

TEST_P(UserTempDirectoryTest, UsesOnlyAPrivateDirectoryOfThisUser) {
    const TempCase& c = GetParam();
    switch (c.planted) {
        case Planted::kNothing:
            break;
        case Planted::kPrivateDirectory:
            ASSERT_EQ(mkdir(wanted_.c_str(), 0700), 0);
            break;
        case Planted::kOpenDirectory:
            ASSERT_EQ(mkdir(wanted_.c_str(), 0700), 0);
            ASSERT_EQ(chmod(wanted_.c_str(), 0777), 0);
            break;
        case Planted::kForeignDirectory:
            if (geteuid() != 0) {
                GTEST_SKIP() << "giving a directory to another user needs root";
            }
            ASSERT_EQ(mkdir(wanted_.c_str(), 0700), 0);
            ASSERT_EQ(chown(wanted_.c_str(), kOtherUser, kOtherUser), 0);
            break;
        case Planted::kLink:
            // Even a link to a private directory of ours: another user chose where it points.
            fs::create_directory_symlink(victim_, wanted_);
            break;
        case Planted::kFile:
            testing_support::WriteFile(wanted_, "in the way");
            break;
    }

    std::string refusal;
    const std::string dir = platform::UserTempDirectoryIn(shared_, &refusal);
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(dir.back(), '/');
    const std::string used = dir.substr(0, dir.size() - 1);
    EXPECT_EQ(platform::CheckPrivateDirectory(used), platform::DirectoryCheck::kPrivate);
    EXPECT_EQ(Mode(used) & 077, 0u) << "group and others have no access";

    if (*c.refusal == '\0') {
        EXPECT_EQ(used, wanted_);
        EXPECT_EQ(refusal, "");
        return;
    }
    EXPECT_EQ(refusal, wanted_ + ": " + c.refusal);
    EXPECT_NE(used, wanted_);
    EXPECT_EQ(used.rfind(wanted_ + "-", 0), 0u) << used;
    EXPECT_EQ(used.size(), wanted_.size() + 7) << "a fresh mkdtemp directory";
    EXPECT_TRUE(fs::is_empty(victim_)) << "nothing goes through the link";
    // What was planted stays as it was.
    EXPECT_TRUE(fs::exists(fs::symlink_status(wanted_)));
    // A second call makes another fresh directory: nothing is shared by guessing.
    std::string again;
    EXPECT_NE(platform::UserTempDirectoryIn(shared_, &again), dir);
}

INSTANTIATE_TEST_SUITE_P(
    Planted, UserTempDirectoryTest,
    ::testing::Values(
        TempCase{"Nothing", Planted::kNothing, ""},
        TempCase{"OwnPrivateDirectory", Planted::kPrivateDirectory, ""},
        TempCase{"DirectoryOthersMayWrite", Planted::kOpenDirectory, "writable by others"},
        TempCase{"AnotherUsersDirectory", Planted::kForeignDirectory, "owned by another user"},
        TempCase{"SymbolicLink", Planted::kLink, "symbolic link"},
        TempCase{"File", Planted::kFile, "not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TempDirectoryTest, TmpdirIsUsedAsItIsWithATrailingSlash) {
    testing_support::TestSandbox sandbox;
    sandbox.ApplyToThisProcess();
    EXPECT_EQ(platform::TempDirectory(), sandbox.Path("tmp") + "/");
    EXPECT_EQ(platform::TempDirectoryRefusal(), "");
    // A later value is followed (tests run one after another in a process,
    // each with a sandbox of its own).
    testing_support::TestSandbox next;
    next.ApplyToThisProcess();
    EXPECT_EQ(platform::TempDirectory(), next.Path("tmp") + "/");
}

}  // namespace
