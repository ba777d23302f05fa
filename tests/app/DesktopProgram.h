#pragma once
// The real program as a process on a private X display (TrayDisplay: a
// notification area, or a window manager without one), against the local
// publisher serving one installer, driven by real clicks and keys. Its
// message boxes are recorded and answered as the test says.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/LocalPublisher.h"
#include "tests/support/TestSandbox.h"
#include "tests/support/TrayDisplay.h"

namespace app_testing {

class DesktopProgramTest : public ::testing::Test {
protected:
    using Window = testing_support::TrayDisplay::Window;
    using Desktop = testing_support::TrayDisplay::Desktop;

    void TearDown() override;

    // The display and the publisher (one 2 MiB installer, paced so that the
    // download takes `paceSeconds`, 0 for full speed). Check with
    // HasFatalFailure() / IsSkipped() afterwards.
    void Prepare(Desktop desktop, int paceSeconds);
    // Starts the program; its message boxes are answered `answer` ("yes",
    // "no", "ok"). `env` may change the environment first.
    void StartProgram(const QString& answer,
                      const std::function<void(QProcessEnvironment&)>& env = {});

    // Polls `find` (this process runs no event loop) until it gives a window.
    static std::optional<Window> WaitForWindow(const std::function<std::optional<Window>()>& find,
                                               std::chrono::seconds limit);
    std::optional<Window> MainWindow() const;
    // The icon: a small window of the program inside the panel at the top.
    std::optional<Window> TrayIcon() const;
    std::optional<Window> Titled(const QString& title) const;

    // Presses start until the version check and the information file let it
    // work, then confirms the save directory.
    void StartDownload(const Window& main);
    // Right-clicks the icon and chooses the menu's last entry, 退出.
    void ExitFromTheTray(const Window& icon);

    // What the message boxes were asked, one "caption<TAB>text" a line.
    std::string Boxes() const;
    // The program's log (every file of it).
    std::string Log() const;
    bool Reported(int code) const;
    // Waits for the program's end; its exit code, or a failure.
    std::optional<int> WaitForExit(std::chrono::seconds limit);

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::TrayDisplay> display_;
    std::unique_ptr<testing_support::LocalPublisher> publisher_;
    QProcess program_;
};

}  // namespace app_testing
