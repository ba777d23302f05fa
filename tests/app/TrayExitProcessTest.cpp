// "退出" chosen from the tray icon's menu in a real notification area: the
// real program as a process on a private X display with an XEmbed
// notification area, against the local publisher, driven by real clicks.
// The process must end with code 0 and its exit report must reach the
// statistics endpoint.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <optional>

#include "tests/engine/SwarmSupport.h"
#include "tests/support/LocalPublisher.h"
#include "tests/support/TestSandbox.h"
#include "tests/support/TrayDisplay.h"

namespace {

using testing_support::LocalPublisher;
using testing_support::TrayDisplay;
using Window = TrayDisplay::Window;

const QString kClass = QStringLiteral("ReVudovizazo");
constexpr int kMainWidth = 655;  // the skin's size
constexpr int kMainHeight = 451;

// Polls `find` (this process runs no event loop) until it gives a window.
std::optional<Window> WaitForWindow(const std::function<std::optional<Window>()>& find,
                                    std::chrono::seconds limit) {
    std::optional<Window> found;
    testing_support::WaitFor([&] { return (found = find()).has_value(); }, limit);
    return found;
}

struct ExitCase {
    const char* name;
    int paceSeconds;     // 0: full speed, the file completes and seeds
    bool waitForResult;  // the result dialog shows and is closed before 退出
    bool confirmation;   // 退出 asks first (answered yes)
    int report;          // the exit's report for the released task
};
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class TrayExitProcessTest : public ::testing::TestWithParam<ExitCase> {
protected:
    void SetUp() override {
        const QStringList missing = TrayDisplay::MissingTools();
        if (!missing.isEmpty()) {
            GTEST_SKIP() << "needs " << missing.join(QStringLiteral(", ")).toStdString()
                         << " (scripts/setup installs them)";
        }
        display_ = std::make_unique<TrayDisplay>();
        ASSERT_TRUE(display_->ready()) << display_->error();
        const std::string payload = sandbox_.Path("payload/GameSetup.exe");
        engine_testing::MakePayload(payload, 2 * 1024 * 1024 + 77, 4242);
        testing_support::LocalPublisherOptions options;
        options.payloads = {payload};
        options.paceSeconds = GetParam().paceSeconds;
        publisher_ = std::make_unique<LocalPublisher>(sandbox_, options);
        ASSERT_TRUE(publisher_->ready()) << publisher_->error();
    }
    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(10000);
        }
    }

    void StartProgram() {
        QProcessEnvironment env = display_->Apply(sandbox_.Environment());
        env.insert(QStringLiteral("DOWNLOADER_MESSAGEBOX_RECORD"),
                   QString::fromStdString(sandbox_.Path("boxes.txt")));
        env.insert(QStringLiteral("DOWNLOADER_MESSAGEBOX_ANSWER"), QStringLiteral("yes"));
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::MergedChannels);
        program_.start(testing_support::BuildBinary("ReVudovizazo"));
        ASSERT_TRUE(program_.waitForStarted());
    }

    std::optional<Window> ProgramWindow(const std::function<bool(const QRect&)>& which) const {
        for (const Window& w : display_->VisibleWindows(kClass)) {
            if (which(w.geometry)) {
                return w;
            }
        }
        return std::nullopt;
    }
    // The icon: a small window of the program inside the panel at the top.
    std::optional<Window> TrayIcon() const {
        return ProgramWindow(
            [](const QRect& r) { return r.width() <= 64 && r.height() <= 64 && r.top() < 24; });
    }
    std::optional<Window> MainWindow() const {
        return ProgramWindow(
            [](const QRect& r) { return r.width() == kMainWidth && r.height() == kMainHeight; });
    }
    std::optional<Window> Titled(const QString& title) const {
        std::vector<Window> found = display_->VisibleWindowsTitled(title);
        return found.empty() ? std::nullopt : std::optional<Window>(found.front());
    }
    std::string StatLog() const {
        return testing_support::ReadFile(publisher_->releaseDirectory() + "/run/stat.log");
    }
    bool Reported(int code) const {
        return StatLog().find("&result=" + std::to_string(code) + "&") != std::string::npos;
    }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<TrayDisplay> display_;
    std::unique_ptr<LocalPublisher> publisher_;
    QProcess program_;
};

TEST_P(TrayExitProcessTest, ExitFromTheTrayMenuEndsTheProgramWithItsReport) {
    const ExitCase& c = GetParam();
    StartProgram();
    std::optional<Window> main =
        WaitForWindow([this] { return MainWindow(); }, std::chrono::seconds(30));
    ASSERT_TRUE(main) << "no main window; output: " << program_.readAll().toStdString();
    std::optional<Window> icon =
        WaitForWindow([this] { return TrayIcon(); }, std::chrono::seconds(10));
    ASSERT_TRUE(icon) << "no tray icon in the notification area";

    // Start, pressed until the version check and the information file let it
    // work, then the save directory confirmed.
    const QPoint start(545 + 41, 379 + 11);
    std::optional<Window> confirm = WaitForWindow(
        [&]() {
            display_->Click(*main, start, 1);
            return Titled(QStringLiteral("文件保存目录确定"));
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(confirm) << "the save directory confirmation did not show";
    ASSERT_TRUE(display_->Click(*confirm, QPoint(140, 126), 1));  // 确定

    if (c.waitForResult) {
        std::optional<Window> result = WaitForWindow(
            [this] { return Titled(QStringLiteral("下载结果显示")); }, std::chrono::seconds(120));
        ASSERT_TRUE(result) << "no result dialog";
        ASSERT_TRUE(display_->Click(*result, QPoint(20, 20), 1));  // its text, for the keyboard
        ASSERT_TRUE(display_->Key(QStringLiteral("Escape")));
        ASSERT_TRUE(testing_support::WaitFor(
            [this] { return !Titled(QStringLiteral("下载结果显示")); }, std::chrono::seconds(10)))
            << "the result dialog stayed";
    } else {
        ASSERT_TRUE(testing_support::WaitFor([this] { return Reported(3); })) << "no task made";
    }

    // A real right click on the icon, then the menu's last entry.
    ASSERT_TRUE(
        display_->Click(*icon, QPoint(icon->geometry.width() / 2, icon->geometry.height() / 2), 3));
    std::optional<Window> menu = WaitForWindow(
        [&]() {
            for (const Window& w : display_->VisibleWindows(kClass)) {
                if (w.id != main->id && w.id != icon->id && w.geometry.height() > 64) {
                    return std::optional<Window>(w);
                }
            }
            return std::optional<Window>();
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(menu) << "no menu";
    ASSERT_TRUE(display_->Click(
        *menu, QPoint(menu->geometry.width() / 2, menu->geometry.height() - 10), 1));

    ASSERT_TRUE(program_.waitForFinished(30000)) << "the program did not end";
    const QByteArray output = program_.readAll();
    ASSERT_EQ(program_.exitStatus(), QProcess::NormalExit)
        << "ended by signal " << program_.exitCode() << "; output: " << output.toStdString();
    EXPECT_EQ(program_.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(Reported(c.report)) << StatLog();
    const std::string boxes = testing_support::ReadFile(sandbox_.Path("boxes.txt"));
    EXPECT_EQ(boxes.find("下载尚未完成") != std::string::npos, c.confirmation) << boxes;
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, TrayExitProcessTest,
    ::testing::Values(ExitCase{"AfterTheDownloadTheSeedingTask", 0, true, false, 4},
                      ExitCase{"WhileDownloadingConfirmed", 120, false, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
