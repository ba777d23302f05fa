// The real main window on the offscreen platform: its keys, hiding, tray
// menu, exit sequence, save directory and start command, and the blocking
// preparation step from a worker thread.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "app/KORUDownloadDlg.h"
#include "config/Preferences.h"
#include "config/StartupSettings.h"
#include "package/CDlgSavePathCheck.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TestSandbox.h"
#include "ui/CxSkinButton.h"

using testing_support::WaitFor;

namespace {

class MainWindowTest : public app_testing::WindowFixture {
protected:
    // Each test starts with the window already started, so every case below runs against a fully
    // prepared window rather than a bare construction.
    void SetUp() override {
        WindowFixture::SetUp();
        StartWindow();
    }

    // True only when both buttons are usable; the preparation step, the confirmation and the
    // folder browser each switch them together, so the tests check them as a pair.
    bool StartAndBrowseEnabled() {
        return Control(CDemo_QxDownloadDlg::kStartButton)->isEnabled() &&
               Control(CDemo_QxDownloadDlg::kBrowseButton)->isEnabled();
    }
};

TEST_F(MainWindowTest, ControlsSitAtTheirPositionsOnTheShapedSkin) {
    // Expected geometry per control id, in window coordinates; the two labels at a zero rect are
    // present as children but take no space on the skin.
    const struct {
        int id;
        QRect rect;
    } layout[] = {
        {CDemo_QxDownloadDlg::kStartButton, {545, 379, 83, 22}},
        {CDemo_QxDownloadDlg::kBrowseButton, {545, 343, 83, 22}},
        {CDemo_QxDownloadDlg::kWebsiteButton, {29, 77, 78, 27}},
        {CDemo_QxDownloadDlg::kMenuButton, {590, 13, 23, 23}},
        {CDemo_QxDownloadDlg::kMinimiseButton, {561, 13, 23, 23}},
        {CDemo_QxDownloadDlg::kCloseButton, {617, 13, 23, 23}},
        {CDemo_QxDownloadDlg::kSaveDirectoryText, {112, 345, 310, 16}},
        {CDemo_QxDownloadDlg::kPicture, {28, 114, 488, 189}},
        {CDemo_QxDownloadDlg::kStatusLine, {33, 417, 500, 16}},
        {CDemo_QxDownloadDlg::kProgressBar, {107, 380, 406, 18}},
        {CDemo_QxDownloadDlg::kProgressLabel, {0, 0, 0, 0}},
        {CDemo_QxDownloadDlg::kSaveLabel, {0, 0, 0, 0}},
    };
    // ASSERT first so that a missing control stops the loop before geometry() is called through a
    // null pointer; the id is streamed so a failure names the control.
    for (const auto& c : layout) {
        ASSERT_NE(Control(c.id), nullptr) << c.id;
        EXPECT_EQ(Control(c.id)->geometry(), c.rect) << c.id;
    }
    EXPECT_FALSE(Control(CDemo_QxDownloadDlg::kTextBox)->isVisible());
    EXPECT_FALSE(Control(CDemo_QxDownloadDlg::kUnusedButton)->isVisible());
    EXPECT_EQ(window_->size(), QSize(655, 451));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("星穹远征：云海之歌downloader"));
    // Rounded corners are cut from the window; the middle stays.
    EXPECT_FALSE(window_->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(window_->mask().contains(QPoint(327, 225)));
    EXPECT_EQ(window_->trayIcon()->toolTip(), QStringLiteral("星穹远征：云海之歌 DownLoader"));
    // The preparation step ran: package size shown, start and browse usable.
    EXPECT_EQ(window_->statusText(),
              QStringLiteral(
                  "预计下载包大小为300.00 MB，请选择足够的磁盘空间！下载时长视您的带宽而定！"));
    EXPECT_TRUE(StartAndBrowseEnabled());
    // The cast relies on the start button being a CxSkinButton; its own shape region also drops
    // the corner point (0,0).
    auto* start = static_cast<ui::CxSkinButton*>(Control(CDemo_QxDownloadDlg::kStartButton));
    EXPECT_FALSE(start->shapeRegion().contains(QPoint(0, 0))) << "start button has its mask";
}

TEST_F(MainWindowTest, SurfaceDragMovesWindowAndButtonsShowHoverImages) {
    // A press on the skin itself, not on a control, drags the window.
    const QPoint surface(20, 320);
    // The press must land on the bare skin, so no child may sit at this point; otherwise the
    // control, not the window, would receive it.
    ASSERT_EQ(window_->childAt(surface), nullptr);
    const QPoint before = window_->pos();
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, surface);
    // The move is built by hand with the left button held in its buttons, so the window sees a
    // drag from the pressed point; a 30, 20 offset must move the window by exactly that much.
    QMouseEvent move(QEvent::MouseMove, QPointF(surface + QPoint(30, 20)),
                     QPointF(window_->mapToGlobal(surface + QPoint(30, 20))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &move);
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, surface + QPoint(30, 20));
    EXPECT_EQ(window_->pos(), before + QPoint(30, 20));

    for (int id : {CDemo_QxDownloadDlg::kStartButton, CDemo_QxDownloadDlg::kBrowseButton,
                   CDemo_QxDownloadDlg::kWebsiteButton, CDemo_QxDownloadDlg::kMenuButton,
                   CDemo_QxDownloadDlg::kMinimiseButton, CDemo_QxDownloadDlg::kCloseButton}) {
        auto* button = static_cast<ui::CxSkinButton*>(Control(id));
        QTest::mouseMove(button, QPoint(10, 10));
        // grab() forces a paint, and lastFace() reports the face drawn by that paint, so each
        // hover state is checked after it has actually been drawn.
        window_->grab();
        EXPECT_EQ(button->lastFace(), ui::CxSkinButton::Face::kOver) << id;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        window_->grab();
        EXPECT_EQ(button->lastFace(), ui::CxSkinButton::Face::kNormal) << id;
    }
}

// Enter and Escape would normally end a dialog; here result() stays 0, showing the keys are
// swallowed and the run has not ended.
TEST_F(MainWindowTest, EnterEscapeDoNothingAndCloseOrMinimiseOnlyHide) {
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QTest::keyClick(window_.get(), Qt::Key_Enter);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->result(), 0);

    window_->close();  // Alt+F4 or the window manager's close
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->result(), 0) << "the dialog has not ended";

    // The tray icon's double click brings it back; another icon's notification is not ours.
    EXPECT_EQ(window_->OnTrayNotification(99, CDemo_QxDownloadDlg::TrayEvent::kLeftDoubleClick), 1);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->OnTrayNotification(147, CDemo_QxDownloadDlg::TrayEvent::kLeftDoubleClick),
              0);
    EXPECT_TRUE(window_->isVisible());

    // showNormal() before each click so that both the minimise and close buttons are tested
    // starting from a visible window.
    for (int id : {CDemo_QxDownloadDlg::kMinimiseButton, CDemo_QxDownloadDlg::kCloseButton}) {
        window_->showNormal();
        QTest::mouseClick(Control(id), Qt::LeftButton, {}, QPoint(11, 11));
        EXPECT_FALSE(window_->isVisible()) << id;
    }
    window_->showNormal();
    window_->showMinimized();
    // Minimising is handled after the state change arrives through the event loop, so the test
    // pumps events until the window hides.
    EXPECT_TRUE(WaitFor([this]() {
        QCoreApplication::processEvents();
        return !window_->isVisible();
    })) << "minimising hides";
}

TEST_F(MainWindowTest, TrayAndMenuButtonOpenTheFiveEntriesInOrder) {
    const QStringList expected = {QStringLiteral("设置"), QStringLiteral("下载信息"),
                                  QStringLiteral("反馈建议"), QStringLiteral("-"),
                                  QStringLiteral("退出")};
    // The same five-entry list must come from a right-button release on the tray and from a click
    // on the menu button, "-" standing for the separator.
    EXPECT_EQ(app_testing::PopupMenuEntries([this]() {
                  window_->OnTrayNotification(147, CDemo_QxDownloadDlg::TrayEvent::kRightButtonUp);
              }),
              expected);
    EXPECT_EQ(app_testing::PopupMenuEntries([this]() {
                  QTest::mouseClick(Control(CDemo_QxDownloadDlg::kMenuButton), Qt::LeftButton, {},
                                    QPoint(11, 11));
              }),
              expected);
    // What the first three entries open: MenuDialogsTest.
}

TEST_F(MainWindowTest, ExitStopsAWaitingPackageWorker) {
    // The worker needs an event to wait on; OnCancel must set stopRequested before it signals,
    // otherwise the worker wakes and reads false.
    window_->state().betweenFilesEvent = std::make_unique<app::AutoResetEvent>();
    bool stopSeen = false;
    std::thread worker([this, &stopSeen]() {
        // The 20 s wait keeps a missing signal from hanging the test: Wait then returns false,
        // stopSeen stays false and the check fails.
        if (window_->state().betweenFilesEvent->Wait(std::chrono::seconds(20))) {
            stopSeen = window_->state().stopRequested.load();
        }
    });
    window_->OnCancel();
    worker.join();
    EXPECT_TRUE(stopSeen);
}

TEST_F(MainWindowTest, CancelledConfirmationReEnablesStartAndBrowse) {
    std::u16string seen;
    int answer = platform::kIdCancel;
    // The callback replaces the confirmation dialog; it reads answer by reference, so changing
    // answer between the clicks changes what the second click sees.
    window_->SetSavePathCheck([&](QWidget* owner, const std::u16string& dir) {
        EXPECT_EQ(owner, window_.get());
        EXPECT_FALSE(StartAndBrowseEnabled()) << "disabled while the confirmation runs";
        seen = dir;
        return answer;
    });
    // (40, 11) lies inside the start button away from its masked-off corner, so the click reaches
    // it.
    QTest::mouseClick(Control(CDemo_QxDownloadDlg::kStartButton), Qt::LeftButton, {},
                      QPoint(40, 11));
    EXPECT_EQ(QString::fromStdU16String(seen),
              QString::fromStdString(platform::DownloadDirectory()));
    // With kIdCancel both buttons come back; with kIdOk below they stay off and the directory is
    // stored.
    EXPECT_TRUE(StartAndBrowseEnabled());

    answer = platform::kIdOk;
    QTest::mouseClick(Control(CDemo_QxDownloadDlg::kStartButton), Qt::LeftButton, {},
                      QPoint(40, 11));
    EXPECT_FALSE(StartAndBrowseEnabled()) << "the download runs: both stay off";
    EXPECT_EQ(StoredSaveDirectory(), seen) << "stored as DownPath";
}

TEST_F(MainWindowTest, ConfirmationDialogShowsTheSaveDirectoryAndCancelChangesNothing) {
    QString title;
    QString shown;
    // A zero-delay timer fires inside the confirmation dialog's own modal loop, since the click on
    // start does not return until that dialog closes.
    QTimer::singleShot(0, window_.get(), [&]() {
        auto* dialog = qobject_cast<CDlgSavePathCheck*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        shown = static_cast<QPlainTextEdit*>(dialog->Control(CDlgSavePathCheck::kDirectoryEdit))
                    ->toPlainText();
        QTest::mouseClick(dialog->Control(CDlgSavePathCheck::kIdCancel), Qt::LeftButton);
    });
    QTest::mouseClick(Control(CDemo_QxDownloadDlg::kStartButton), Qt::LeftButton, {},
                      QPoint(40, 11));
    EXPECT_EQ(title, QStringLiteral("文件保存目录确定"));
    EXPECT_EQ(shown, QString::fromStdString(platform::DownloadDirectory()));
    // Cancelling the confirmation raises no message box and returns both buttons to use.
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(StartAndBrowseEnabled());
}

TEST_F(MainWindowTest, FolderBrowserChoiceIsShownAndStoredAndCancelChangesNothing) {
    const std::string chosen = sandbox_.Path("games");
    std::filesystem::create_directories(chosen);
    // Queues the answer first, then OnCommand opens the browser and blocks in its loop; the timer
    // polls for up to 10 s by object name until the dialog is visible.
    auto answerBrowser = [&](bool accept) {
        QTimer::singleShot(0, window_.get(), [&, accept]() {
            QFileDialog* dialog = nullptr;
            WaitFor(
                [&]() {
                    dialog =
                        window_->findChild<QFileDialog*>(QStringLiteral("saveDirectoryBrowser"));
                    return dialog != nullptr && dialog->isVisible();
                },
                std::chrono::seconds(10));
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Please choose the directory: "));
            // Browse is disabled for as long as the browser is open.
            EXPECT_FALSE(Control(CDemo_QxDownloadDlg::kBrowseButton)->isEnabled());
            if (accept) {
                dialog->setDirectory(QString::fromStdString(chosen));
                dialog->selectFile(QString::fromStdString(chosen));
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
        window_->OnCommand(CDemo_QxDownloadDlg::kBrowseButton);
    };
    auto* start = Control(CDemo_QxDownloadDlg::kStartButton);
    auto* text = static_cast<QLabel*>(Control(CDemo_QxDownloadDlg::kSaveDirectoryText));
    const QString before = text->text();
    // Start is switched off beforehand, so only an accepted choice can turn it back on; a rejected
    // browser leaves it off and changes no text.
    start->setEnabled(false);

    answerBrowser(false);
    EXPECT_EQ(text->text(), before);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(Control(CDemo_QxDownloadDlg::kBrowseButton)->isEnabled());

    answerBrowser(true);
    EXPECT_EQ(text->text(), QString::fromStdString(chosen));
    EXPECT_TRUE(start->isEnabled());
    // The accepted directory is both shown in the label and saved to the preference store.
    EXPECT_EQ(platform::WideToUtf8(window_->preferenceStore().LoadSaveDirectory()), chosen);
}

// The worker calls PrepareDownload, which waits on the window, so the main thread must keep
// pumping events or the worker never finishes.
TEST_F(MainWindowTest, PreparationFromAWorkerBlocksOnTheWindowAndEnablesButtons) {
    window_->SetStatusText(QStringLiteral("正在进行版本更新检查...."));
    static_cast<QWidget*>(Control(CDemo_QxDownloadDlg::kStartButton))->setEnabled(false);
    Control(CDemo_QxDownloadDlg::kBrowseButton)->setEnabled(false);
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        config::PackageFileTable table;
        // A distinctive file count that the window must copy into its own state, as checked at the
        // end.
        table.fileCount = 2;
        window_->PrepareDownload(table);
        done = true;
    });
    EXPECT_TRUE(WaitFor([&]() {
        QCoreApplication::processEvents();
        return done.load();
    }));
    worker.join();
    EXPECT_TRUE(StartAndBrowseEnabled());
    EXPECT_TRUE(window_->statusText().startsWith(QStringLiteral("预计下载包大小为300.00 MB")));
    // The window took the worker's table.
    EXPECT_EQ(window_->state().packageFiles.fileCount, 2u);
}

// The information step ends the dialog when it cannot get the information.
class FailingInformationWindow : public CDemo_QxDownloadDlg {
protected:
    // Ends the dialog with kIdCancel in place of fetching the information.
    int OnDownloaderInfoMessage() override {
        done(kIdCancel);
        return 0;
    }
};

TEST_F(MainWindowTest, InformationFailureAfterAFailedUpdateEndsTheRun) {
    // Destroys the fixture's window first so this test can run its own subclassed one.
    window_.reset();  // one window at a time
    FailingInformationWindow failing;
    failing.SetInformationSource(server_->Url("/DownloaderInfo.txt"),
                                 {1, std::chrono::milliseconds(0)},
                                 testing_support::TestReleaseKey().PublicKeyBase64());
    app::StartOptions options;
    // Starts as if the update had failed; the information step then fails too and DoModal must
    // return kIdCancel with start and browse still off, since preparation never ran.
    options.updateFailed = true;
    failing.SetStartOptions(options);
    // Should the run start anyway, end it after a while instead of hanging.
    QTimer::singleShot(10000, &failing, [&failing]() { failing.done(99); });
    EXPECT_EQ(failing.DoModal(), CDemo_QxDownloadDlg::kIdCancel);
    EXPECT_FALSE(failing.Control(CDemo_QxDownloadDlg::kStartButton)->isEnabled());
    EXPECT_FALSE(failing.Control(CDemo_QxDownloadDlg::kBrowseButton)->isEnabled());
}

TEST(TrayTipTest, LongTitlesAreCutTo127Characters) {
    std::u16string title(200, u'星');
    std::u16string tip = app::TrayTip(title);
    EXPECT_EQ(tip.size(), 127u);
    // The tip is the title plus " DownLoader" (11 characters): 116 + 11 = 127 fits whole, while
    // 117 + 11 = 128 is cut back to 127.
    EXPECT_EQ(app::TrayTip(std::u16string(116, u'a')), std::u16string(116, u'a') + u" DownLoader");
    EXPECT_EQ(app::TrayTip(std::u16string(117, u'a')).size(), 127u);
}

TEST(ParseDecimal64Test, ConvertsLikeTheRuntime) {
    // Leading spaces are skipped and reading stops at the first non-digit, so "  -12x" gives -12;
    // empty or digitless input gives 0, and a value past the int64 range is clamped to INT64_MAX.
    EXPECT_EQ(app::ParseDecimal64("3939460129 "), 3939460129);
    EXPECT_EQ(app::ParseDecimal64(""), 0);
    EXPECT_EQ(app::ParseDecimal64("  -12x"), -12);
    EXPECT_EQ(app::ParseDecimal64("abc"), 0);
    EXPECT_EQ(app::ParseDecimal64("99999999999999999999"), INT64_MAX);
}

}  // namespace
