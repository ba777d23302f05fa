// The window on desktops as users meet them, the real program as a process
// on a private X display: a window manager without a notification area
// (minimise iconifies, close asks as 退出 does, an area that appears later
// takes the window), the tray menu while a dialog is open, and opening the
// installer where no opener is installed.
#include <gtest/gtest.h>

#include <QDir>

#include "package/DialogUnits.h"
#include "tests/app/DesktopProgram.h"

namespace {

using app_testing::DesktopProgramTest;
using Window = testing_support::TrayDisplay::Window;
using Desktop = testing_support::TrayDisplay::Desktop;

const QPoint kMinimise(561 + 11, 13 + 11);
const QPoint kClose(617 + 11, 13 + 11);
constexpr auto kWindowWait = std::chrono::seconds(30);
const QString kResultTitle = QStringLiteral("下载结果显示");

class DesktopWindowTest : public DesktopProgramTest {
protected:
    // The program's main window once shown; fails the test otherwise.
    std::optional<Window> Shown() {
        std::optional<Window> main = WaitForWindow([this] { return MainWindow(); }, kWindowWait);
        EXPECT_TRUE(main) << "no main window; output: " << program_.readAll().toStdString();
        return main;
    }
    bool Running() const { return program_.state() == QProcess::Running; }
    // The desktop, the publisher and the program up to its shown window;
    // nothing when the test cannot go on (skipped, or failed and said why).
    std::optional<Window> Launch(Desktop desktop, int paceSeconds, const QString& answer,
                                 const std::function<void(QProcessEnvironment&)>& env = {}) {
        Prepare(desktop, paceSeconds);
        if (IsSkipped() || HasFatalFailure()) {
            return std::nullopt;
        }
        StartProgram(answer, env);
        if (HasFatalFailure()) {
            return std::nullopt;
        }
        return Shown();
    }
};

TEST_F(DesktopWindowTest, WithoutANotificationAreaMinimiseIconifiesTheWindow) {
    std::optional<Window> main = Launch(Desktop::kWindowManager, 0, QStringLiteral("no"));
    if (!main) {
        return;
    }
    ASSERT_TRUE(display_->Click(*main, kMinimise, 1));
    EXPECT_TRUE(testing_support::WaitFor([&] {
        return display_->WmState(*main) == QStringLiteral("Iconic");
    })) << "WM_STATE "
        << display_->WmState(*main).toStdString();
    EXPECT_FALSE(MainWindow()) << "an iconified window is not viewable";
    EXPECT_TRUE(Running());
    EXPECT_EQ(Boxes(), "");
}

struct CloseCase {
    const char* name;
    bool altF4;  // else the window's own close button
    const char* answer;
    bool ends;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}
class WithoutNotificationAreaClose : public DesktopWindowTest,
                                     public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WithoutNotificationAreaClose, AsksAsExitDoesWhileDownloading) {
    const CloseCase& c = GetParam();
    std::optional<Window> main =
        Launch(Desktop::kWindowManager, 120, QString::fromLatin1(c.answer));
    if (!main) {
        return;
    }
    StartDownload(*main);
    ASSERT_TRUE(testing_support::WaitFor([this] { return Reported(3); })) << "no task made";

    if (c.altF4) {
        ASSERT_TRUE(display_->Click(*main, QPoint(300, 60), 1));  // the window has the keyboard
        ASSERT_TRUE(display_->Key(QStringLiteral("alt+F4")));
    } else {
        ASSERT_TRUE(display_->Click(*main, kClose, 1));
    }
    ASSERT_TRUE(testing_support::WaitFor(
        [this] { return Boxes().find("下载尚未完成") != std::string::npos || !Running(); }));
    EXPECT_NE(Boxes().find("提示\t下载尚未完成，如果现在退出下次开启后将会继续上次下载，确定退出?"),
              std::string::npos)
        << Boxes();
    if (c.ends) {
        EXPECT_EQ(WaitForExit(std::chrono::seconds(30)), 0);
        EXPECT_TRUE(Reported(2)) << "the released task's report";
    } else {
        EXPECT_TRUE(Running());
        EXPECT_TRUE(MainWindow()) << "the window stays";
        EXPECT_EQ(display_->WmState(*main), QStringLiteral("Normal"));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, WithoutNotificationAreaClose,
                         ::testing::Values(CloseCase{"CloseButtonAnsweredNo", false, "no", false},
                                           CloseCase{"AltF4AnsweredYes", true, "yes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopWindowTest, ANotificationAreaAppearingLaterTakesTheWindow) {
    std::optional<Window> main = Launch(Desktop::kWindowManager, 0, QStringLiteral("no"));
    if (!main) {
        return;
    }
    EXPECT_FALSE(TrayIcon());
    ASSERT_TRUE(display_->StartTray()) << display_->error();
    std::optional<Window> icon = WaitForWindow([this] { return TrayIcon(); }, kWindowWait);
    ASSERT_TRUE(icon) << "the icon did not come into the new notification area";

    ASSERT_TRUE(display_->Click(*main, kClose, 1));
    EXPECT_TRUE(testing_support::WaitFor([this] { return !MainWindow(); })) << "close hides";
    EXPECT_NE(display_->WmState(*main), QStringLiteral("Iconic"));
    EXPECT_TRUE(Running());
    EXPECT_EQ(Boxes(), "") << "nothing asked";
    ASSERT_TRUE(display_->DoubleClick(
        *icon, QPoint(icon->geometry.width() / 2, icon->geometry.height() / 2)));
    EXPECT_TRUE(WaitForWindow([this] { return MainWindow(); }, kWindowWait))
        << "the icon's double click brings the window back";
}

// The result dialog is open over a window hidden into the tray: the icon's
// double click brings the window back with the dialog on it, and 退出 from
// its menu closes the dialog and ends the program.
TEST_F(DesktopWindowTest, TrayMenuWorksWhileTheResultDialogIsOpen) {
    std::optional<Window> main = Launch(Desktop::kTray, 0, QStringLiteral("yes"));
    if (!main) {
        return;
    }
    std::optional<Window> icon = WaitForWindow([this] { return TrayIcon(); }, kWindowWait);
    ASSERT_TRUE(icon) << "no tray icon in the notification area";
    StartDownload(*main);
    ASSERT_TRUE(display_->Click(*main, kClose, 1));
    ASSERT_TRUE(testing_support::WaitFor([this] { return !MainWindow(); })) << "close hides";
    ASSERT_TRUE(WaitForWindow([this] { return Titled(kResultTitle); }, std::chrono::seconds(120)))
        << "no result dialog";

    ASSERT_TRUE(display_->DoubleClick(
        *icon, QPoint(icon->geometry.width() / 2, icon->geometry.height() / 2)));
    EXPECT_TRUE(WaitForWindow([this] { return MainWindow(); }, kWindowWait))
        << "restore from the tray with the dialog open";
    EXPECT_TRUE(Titled(kResultTitle)) << "the dialog stays open over it";

    ExitFromTheTray(*icon);
    EXPECT_EQ(WaitForExit(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(Reported(4)) << "the seeding task's report";
    EXPECT_EQ(Boxes().find("下载尚未完成"), std::string::npos)
        << "a complete file needs no question";
}

TEST_F(DesktopWindowTest, InstallWithoutAnOpenerTellsTheUserAndLogsWhy) {
    // A search path with no xdg-open in it: a desktop without xdg-utils.
    const std::string empty = sandbox_.Path("no-programs");
    QDir().mkpath(QString::fromStdString(empty));
    std::optional<Window> main =
        Launch(Desktop::kWindowManager, 0, QStringLiteral("ok"), [&](QProcessEnvironment& env) {
            env.insert(QStringLiteral("PATH"), QString::fromStdString(empty));
        });
    if (!main) {
        return;
    }
    StartDownload(*main);
    std::optional<Window> result =
        WaitForWindow([this] { return Titled(kResultTitle); }, std::chrono::seconds(120));
    ASSERT_TRUE(result) << "no result dialog";
    ASSERT_TRUE(
        display_->Click(*result, package::DialogRect(212, 136, 50, 15).center(), 1));  // 安装
    ASSERT_TRUE(testing_support::WaitFor([this] {
        return Boxes().find("无法打开") != std::string::npos;
    })) << "no message; output: "
        << program_.readAll().toStdString();
    EXPECT_NE(Boxes().find("GameSetup.exe"), std::string::npos) << Boxes();
    EXPECT_TRUE(testing_support::WaitFor([this] {
        return Log().find("Open failed: ") != std::string::npos;
    })) << Log();
    EXPECT_NE(Log().find("xdg-open is not installed"), std::string::npos) << Log();
    EXPECT_TRUE(Running()) << "the program goes on";
}

}  // namespace
