/*
 * Runs the program's binary as a child process on a private display and drives it the way a user
 * would. Prepare must come first: it creates the display and the local publisher, and the other
 * helpers use both through their pointers. StartProgram then launches the binary with an
 * environment that records each message box to boxes.txt in the sandbox and gives it the test's
 * answer. The window lookups poll the display's visible windows by class, size or title, and
 * StartDownload and ExitFromTheTray click through those windows. Boxes, Log and Reported read the
 * files the program and the publisher write.
 */
#include "tests/app/DesktopProgram.h"

#include <QDir>

#include "tests/engine/SwarmSupport.h"

namespace app_testing {

namespace {

const QString kProgramClass = QStringLiteral("ReVudovizazo");
// The main window is recognised only by this exact size, so a window of any other size never
// counts as MainWindow.
constexpr QSize kSkinSize(655, 451);

}  // namespace

void DesktopProgramTest::Prepare(Desktop desktop, int paceSeconds) {
    const QStringList missing = testing_support::TrayDisplay::MissingTools(desktop);
    if (!missing.isEmpty()) {
        // Skipping leaves display_ and publisher_ null, which is why callers must check
        // IsSkipped() before going on.
        GTEST_SKIP() << "needs " << missing.join(QStringLiteral(", ")).toStdString()
                     << " (scripts/setup installs them)";
    }
    display_ = std::make_unique<testing_support::TrayDisplay>(QSize(1024, 768), desktop);
    ASSERT_TRUE(display_->ready()) << display_->error();
    const std::string payload = sandbox_.Path("payload/GameSetup.exe");
    // 2 * 1024 * 1024 + 77 = 2,097,229 bytes, 77 bytes more than a whole 2 MiB.
    engine_testing::MakePayload(payload, 2 * 1024 * 1024 + 77, 4242);
    testing_support::LocalPublisherOptions options;
    options.payloads = {payload};
    options.paceSeconds = paceSeconds;
    publisher_ = std::make_unique<testing_support::LocalPublisher>(sandbox_, options);
    ASSERT_TRUE(publisher_->ready()) << publisher_->error();
}

void DesktopProgramTest::TearDown() {
    // The process is killed only while it is still running, and then given up to 10 s to finish.
    if (program_.state() != QProcess::NotRunning) {
        program_.kill();
        program_.waitForFinished(10000);
    }
}

void DesktopProgramTest::StartProgram(const QString& answer,
                                      const std::function<void(QProcessEnvironment&)>& env) {
    QProcessEnvironment e = display_->Apply(sandbox_.Environment());
    e.insert(QStringLiteral("DOWNLOADER_MESSAGEBOX_RECORD"),
             QString::fromStdString(sandbox_.Path("boxes.txt")));
    e.insert(QStringLiteral("DOWNLOADER_MESSAGEBOX_ANSWER"), answer);
    // The callback runs last, so it can override anything set above, the two message box variables
    // included.
    if (env) {
        env(e);
    }
    program_.setProcessEnvironment(e);
    // Merged channels let the failure messages give stdout and stderr together through one
    // readAll.
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(testing_support::BuildBinary("ReVudovizazo"));
    ASSERT_TRUE(program_.waitForStarted());
}

std::optional<DesktopProgramTest::Window> DesktopProgramTest::WaitForWindow(
    const std::function<std::optional<Window>()>& find, std::chrono::seconds limit) {
    std::optional<Window> found;
    // Each poll stores find's latest result, so on a timeout found holds the last empty attempt
    // and the caller sees nullopt.
    testing_support::WaitFor([&] { return (found = find()).has_value(); }, limit);
    return found;
}

std::optional<DesktopProgramTest::Window> DesktopProgramTest::MainWindow() const {
    for (const Window& w : display_->VisibleWindows(kProgramClass)) {
        if (w.geometry.size() == kSkinSize) {
            return w;
        }
    }
    return std::nullopt;
}

std::optional<DesktopProgramTest::Window> DesktopProgramTest::TrayIcon() const {
    for (const Window& w : display_->VisibleWindows(kProgramClass)) {
        const QRect& r = w.geometry;
        // A 24x24 icon at top 0 passes all three tests, while the 655x451 main window already
        // fails on its width.
        if (r.width() <= 64 && r.height() <= 64 && r.top() < 24) {
            return w;
        }
    }
    return std::nullopt;
}

std::optional<DesktopProgramTest::Window> DesktopProgramTest::Titled(const QString& title) const {
    std::vector<Window> found = display_->VisibleWindowsTitled(title);
    return found.empty() ? std::nullopt : std::optional<Window>(found.front());
}

void DesktopProgramTest::StartDownload(const Window& main) {
    // Start is pressed again on every poll because it does nothing until the checks let it work,
    // and the polling stops once the confirmation dialog exists.
    const QPoint start(545 + 41, 379 + 11);
    std::optional<Window> confirm = WaitForWindow(
        [&]() {
            display_->Click(main, start, 1);
            return Titled(QStringLiteral("文件保存目录确定"));
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(confirm) << "the save directory confirmation did not show";
    ASSERT_TRUE(display_->Click(*confirm, QPoint(140, 126), 1));  // 确定
    ASSERT_TRUE(testing_support::WaitFor([this] {
        return !Titled(QStringLiteral("文件保存目录确定"));
    })) << "the confirmation stayed";
}

void DesktopProgramTest::ExitFromTheTray(const Window& icon) {
    // The menu is the program's one window that was not there before.
    QStringList before;
    // These ids are taken before the right click, so the menu is the first window of the class
    // whose id is not among them.
    for (const Window& w : display_->VisibleWindows(kProgramClass)) {
        before << w.id;
    }
    const auto menuWindow = [&]() -> std::optional<Window> {
        for (const Window& w : display_->VisibleWindows(kProgramClass)) {
            if (!before.contains(w.id)) {
                return w;
            }
        }
        return std::nullopt;
    };
    // Off the icon's centre: xdotool waits for ever for a pointer move to
    // where the pointer already is (after a double click there).
    ASSERT_TRUE(display_->Click(
        icon, QPoint(icon.geometry.width() / 2 - 3, icon.geometry.height() / 2 - 3), 3));
    std::optional<Window> menu = WaitForWindow(menuWindow, std::chrono::seconds(10));
    ASSERT_TRUE(menu) << "no menu";
    // The click lands 10 px above the menu's lower edge, on its last entry.
    ASSERT_TRUE(display_->Click(
        *menu, QPoint(menu->geometry.width() / 2, menu->geometry.height() - 10), 1));
}

std::string DesktopProgramTest::Boxes() const {
    return testing_support::ReadFile(sandbox_.Path("boxes.txt"));
}

std::string DesktopProgramTest::Log() const {
    std::string log;
    const QDir directory(QString::fromStdString(sandbox_.Path("tmp/NURADownloader")));
    for (const QString& name : directory.entryList({QStringLiteral("*.log.*")}, QDir::Files)) {
        log += testing_support::ReadFile(directory.filePath(name).toStdString());
    }
    return log;
}

bool DesktopProgramTest::Reported(int code) const {
    const std::string stat =
        testing_support::ReadFile(publisher_->releaseDirectory() + "/run/stat.log");
    // The ampersands on both sides keep code 3 from matching "&result=30&".
    return stat.find("&result=" + std::to_string(code) + "&") != std::string::npos;
}

std::optional<int> DesktopProgramTest::WaitForExit(std::chrono::seconds limit) {
    // The limit is converted to milliseconds: 30 s becomes 30000.
    if (!program_.waitForFinished(static_cast<int>(limit.count() * 1000))) {
        ADD_FAILURE() << "the program did not end";
        return std::nullopt;
    }
    // A crash counts as a failure, and the merged output is added to its message.
    if (program_.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "ended by signal " << program_.exitCode()
                      << "; output: " << program_.readAll().toStdString();
        return std::nullopt;
    }
    return program_.exitCode();
}

}  // namespace app_testing
