// The program asked for its version or its help on the command line: it
// answers on standard output and ends, without a display and without
// starting (no log, no instance lock).
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include "ProgramVersion.h"
#include "tests/support/TestSandbox.h"

namespace {

using testing_support::BuildBinary;
using testing_support::TestSandbox;

// One question to the program; name also names the generated test.
struct AnswerCase {
    const char* name;
    const char* argument;
    bool help;  // the usage follows the version line
};

// Lets gtest print the case by its name instead of its raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleAnswerTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    TestSandbox sandbox_;
};

// A start of the window would fail here: X11 with no display to reach.
QProcessEnvironment WithoutDisplay(QProcessEnvironment env) {
    // Forcing xcb means any attempt to start the window system fails for lack of a display,
    // instead of Qt picking another platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

TEST_P(ConsoleAnswerTest, AnswersWithoutADisplayAndEnds) {
    const AnswerCase& c = GetParam();
    QProcessEnvironment env = WithoutDisplay(sandbox_.Environment());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(BuildBinary("ReVudovizazo"), {QString::fromLatin1(c.argument)});
    // Twenty seconds at most, so a program that waits for input or a window fails the test instead
    // of hanging it.
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Standard error must be empty, so the answer prints no warning.
    EXPECT_EQ(p.readAllStandardError(), QByteArray());

    // The first line is the program name, a space and the version text.
    const QString version = QStringLiteral("ReVudovizazo ") +
                            QString::fromStdU16String(std::u16string(kDownloaderVersion));
    const QStringList lines = out.split(u'\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), version);
    if (c.help) {
        EXPECT_TRUE(out.contains(QStringLiteral("Usage: ReVudovizazo [--version | --help]")))
            << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("bin_start;URL"))) << out.toStdString();
    } else {
        // For --version the whole output is exactly that one line and its newline.
        EXPECT_EQ(out, version + u'\n');
    }
    // Nothing of a start: no log directory.
    EXPECT_FALSE(QDir(QString::fromStdString(sandbox_.Path("tmp/NURADownloader"))).exists());
}

INSTANTIATE_TEST_SUITE_P(Questions, ConsoleAnswerTest,
                         ::testing::Values(AnswerCase{"Version", "--version", false},
                                           AnswerCase{"Help", "--help", true},
                                           AnswerCase{"ShortHelp", "-h", true}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             // The case's name field becomes the test name's suffix, such as
                             // AnswersWithoutADisplayAndEnds/Help.
                             return std::string(info.param.name);
                         });

class UnknownOptionTest : public ::testing::TestWithParam<const char*> {
protected:
    TestSandbox sandbox_;
};

TEST_P(UnknownOptionTest, WithoutADisplayPrintsTheUsageAndEndsWithCode2) {
    QProcess p;
    p.setProcessEnvironment(WithoutDisplay(sandbox_.Environment()));
    p.start(BuildBinary("ReVudovizazo"), {QString::fromLatin1(GetParam())});
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit) << "ended by a signal (an abort)";
    // Exit code 2 separates a refused option from the 0 of the questions above.
    EXPECT_EQ(p.exitCode(), 2);
    // Nothing goes to standard output: the unknown option and the usage appear on standard error
    // only.
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QString::fromLatin1(GetParam()))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Usage: ReVudovizazo [--version | --help]")))
        << err.toStdString();
    EXPECT_FALSE(QDir(QString::fromStdString(sandbox_.Path("tmp/NURADownloader"))).exists());
}

INSTANTIATE_TEST_SUITE_P(Options, UnknownOptionTest, ::testing::Values("--foo", "-x"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names follow the parameter's index: "--foo" is Long and "-x"
                             // is Short.
                             return info.index == 0 ? std::string("Long") : std::string("Short");
                         });

}  // namespace
