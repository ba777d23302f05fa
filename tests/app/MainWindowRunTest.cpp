// The main window's run as the program has it: DoModal running, the user
// hiding the window in every way, the tray icon answering through its own
// activation signal, and "退出" ending the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "platform/NotificationArea.h"
#include "tests/app/WindowFixture.h"

using testing_support::WaitFor;

namespace {

const QStringList kMenu = {QStringLiteral("设置"), QStringLiteral("下载信息"),
                           QStringLiteral("反馈建议"), QStringLiteral("-"), QStringLiteral("退出")};

class MainWindowRunTest : public app_testing::WindowFixture {
protected:
    // Runs DoModal; the steps run one after the other from its loop, once the
    // window shows. Returns DoModal's answer; stepsRunAtReturn_ tells how many
    // steps had run when it returned.
    int RunModal(std::vector<std::function<void()>> steps) {
        steps_ = std::move(steps);
        next_ = 0;
        QTimer::singleShot(0, window_.get(), [this] {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
            RunNextStep();
        });
        // A run the steps fail to end is ended here instead of hanging.
        QTimer::singleShot(60000, window_.get(), [this] { window_->done(99); });
        int answer = window_->DoModal();
        stepsRunAtReturn_ = next_;
        return answer;
    }

    void RunNextStep() {
        if (next_ >= steps_.size()) {
            return;
        }
        std::function<void()> step = steps_[next_++];
        step();
        // The next step from a fresh turn of the loop: a run that the step
        // ended has returned by then, and the step counts show it.
        QTimer::singleShot(50, window_.get(), [this] { RunNextStep(); });
    }

    void ActivateTray(QSystemTrayIcon::ActivationReason reason) {
        QSystemTrayIcon* tray = window_->trayIcon();
        ASSERT_NE(tray, nullptr);
        Q_EMIT tray->activated(reason);
    }
    void Click(int id) { QTest::mouseClick(Control(id), Qt::LeftButton, {}, QPoint(11, 11)); }
    bool Shown() const { return window_->isVisible(); }
    void ChooseExit() {
        app_testing::ClickPopupMenuEntry([this] { ActivateTray(QSystemTrayIcon::Context); },
                                         QStringLiteral("退出"));
    }

    std::vector<std::function<void()>> steps_;
    std::size_t next_ = 0;
    std::size_t stepsRunAtReturn_ = 0;
};

TEST_F(MainWindowRunTest, HidingNeverEndsTheRunTheTrayBringsTheWindowBackAndExitEndsIt) {
    const auto restore = [this] {
        ActivateTray(QSystemTrayIcon::DoubleClick);
        EXPECT_TRUE(Shown()) << "the tray's double click shows the window";
    };
    const int answer = RunModal({
        [this] { Click(CDemo_QxDownloadDlg::kCloseButton); },
        [this, restore] {
            EXPECT_FALSE(Shown()) << "close (1014) hides";
            restore();
            Click(CDemo_QxDownloadDlg::kMinimiseButton);
        },
        [this, restore] {
            EXPECT_FALSE(Shown()) << "minimise (1013) hides";
            restore();
            window_->close();  // Alt+F4, the window manager's close
        },
        [this, restore] {
            EXPECT_FALSE(Shown()) << "the window's own close hides";
            restore();
            window_->showMinimized();
        },
        [this, restore] {
            EXPECT_TRUE(WaitFor([this] {
                QCoreApplication::processEvents();
                return !Shown();
            })) << "minimising hides";
            restore();
            QTest::keyClick(window_.get(), Qt::Key_Escape);
            QTest::keyClick(window_.get(), Qt::Key_Return);
        },
        [this] {
            EXPECT_TRUE(Shown()) << "Enter and Escape do nothing";
            ChooseExit();
        },
    });
    EXPECT_EQ(answer, CDemo_QxDownloadDlg::kIdCancel);
    EXPECT_EQ(stepsRunAtReturn_, 6u) << "the run ended before the user chose 退出";
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->trayIcon(), nullptr) << "the tray icon goes with the run";
}

TEST_F(MainWindowRunTest, TrayAnswersWhileTheWindowRunsShownOrHidden) {
    // Another top-level window stands for the tray icon's own: no modal
    // window may block input to it while the main window runs.
    QPushButton other(QStringLiteral("other"));
    int otherClicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&otherClicks] { ++otherClicks; });
    const int answer = RunModal({
        [&] {
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            other.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
            QTest::mouseClick(&other, Qt::LeftButton);
            EXPECT_EQ(otherClicks, 1) << "input to other windows is blocked";
            other.hide();
        },
        [this] {
            EXPECT_EQ(window_->trayIcon()->toolTip(),
                      QStringLiteral("星穹远征：云海之歌 DownLoader"));
            EXPECT_EQ(
                app_testing::PopupMenuEntries([this] { ActivateTray(QSystemTrayIcon::Context); }),
                kMenu);
            Click(CDemo_QxDownloadDlg::kCloseButton);
        },
        [this] {
            ASSERT_FALSE(Shown());
            EXPECT_EQ(
                app_testing::PopupMenuEntries([this] { ActivateTray(QSystemTrayIcon::Context); }),
                kMenu)
                << "the menu while the window is hidden";
            EXPECT_FALSE(Shown());
        },
        [this] { ChooseExit(); },
    });
    EXPECT_EQ(answer, CDemo_QxDownloadDlg::kIdCancel);
    EXPECT_EQ(stepsRunAtReturn_, 4u);
}

// A dialog open over the window hidden into the tray: the dialog blocks the
// window only, so the tray icon still answers: its double click brings the
// window back under the dialog, and 退出 closes the dialog and ends the run.
TEST_F(MainWindowRunTest, TrayRestoresAndExitsWhileADialogIsOpen) {
    QPushButton other(QStringLiteral("other"));  // stands for the icon's own window
    int otherClicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&otherClicks] { ++otherClicks; });
    QPointer<QWidget> dialog;
    bool shownUnderTheDialog = false;
    const int answer = RunModal({
        [this] { Click(CDemo_QxDownloadDlg::kCloseButton); },
        [&] {
            ASSERT_FALSE(Shown());
            // Runs inside the dialog's own loop.
            QTimer::singleShot(100, window_.get(), [&] {
                dialog = QApplication::activeModalWidget();
                ASSERT_NE(dialog, nullptr);
                other.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
                QTest::mouseClick(&other, Qt::LeftButton);
                other.hide();
                ActivateTray(QSystemTrayIcon::DoubleClick);
                shownUnderTheDialog = Shown() && dialog->isVisible();
                ASSERT_NE(dialog->windowHandle(), nullptr);
                EXPECT_EQ(dialog->windowHandle()->modality(), Qt::WindowModal)
                    << "the dialog blocks the whole program, the tray icon too";
                ChooseExit();
            });
            window_->OnCommand(CDemo_QxDownloadDlg::kCmdInformation);
        },
    });
    EXPECT_EQ(answer, CDemo_QxDownloadDlg::kIdCancel);
    EXPECT_EQ(otherClicks, 1) << "the dialog blocked other windows";
    EXPECT_TRUE(shownUnderTheDialog);
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << "退出 closes the dialog";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window_->trayIcon(), nullptr);
}

// Without a notification area nothing hides the window: minimise iconifies
// it, and close (the button, Alt+F4) leaves as 退出 does, here without a
// task and so without a question.
class WithoutNotificationArea : public MainWindowRunTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(WithoutNotificationArea, MinimiseIconifiesAndCloseLeavesAsExitDoes) {
    platform::SetNotificationAreaForTest(false);
    const bool altF4 = std::string(GetParam()) == "AltF4";
    const int answer = RunModal({
        [this] { Click(CDemo_QxDownloadDlg::kMinimiseButton); },
        [this] {
            EXPECT_TRUE(WaitFor([this] {
                QCoreApplication::processEvents();
                return window_->isMinimized();
            }));
            EXPECT_TRUE(Shown()) << "iconified, not hidden";
            window_->showNormal();
        },
        [this, altF4] {
            EXPECT_TRUE(Shown());
            if (altF4) {
                window_->close();
            } else {
                Click(CDemo_QxDownloadDlg::kCloseButton);
            }
        },
        [] {},
    });
    EXPECT_EQ(answer, CDemo_QxDownloadDlg::kIdCancel);
    EXPECT_LE(stepsRunAtReturn_, 4u) << "close did not end the run";
    EXPECT_TRUE(boxes_.empty()) << "no task: nothing to ask";
}

INSTANTIATE_TEST_SUITE_P(Close, WithoutNotificationArea, ::testing::Values("Button", "AltF4"));

// A notification area that goes away while the window is hidden in it: the
// window comes back, iconified, so that the task list reaches it.
TEST_F(MainWindowRunTest, AHiddenWindowComesBackWhenTheNotificationAreaGoes) {
    const int answer = RunModal({
        [this] { Click(CDemo_QxDownloadDlg::kCloseButton); },
        [this] {
            ASSERT_FALSE(Shown());
            platform::SetNotificationAreaForTest(false);
            // Timer 1 looks every 2 s.
            EXPECT_TRUE(WaitFor(
                [this] {
                    QCoreApplication::processEvents();
                    return Shown() && window_->isMinimized();
                },
                std::chrono::seconds(10)));
            EXPECT_FALSE(window_->trayIcon()->isVisible());
            platform::SetNotificationAreaForTest(true);
            EXPECT_TRUE(WaitFor(
                [this] {
                    QCoreApplication::processEvents();
                    return window_->trayIcon()->isVisible();
                },
                std::chrono::seconds(10)))
                << "the icon comes back with the area";
            ChooseExit();
        },
    });
    EXPECT_EQ(answer, CDemo_QxDownloadDlg::kIdCancel);
}

}  // namespace
