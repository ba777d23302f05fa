// The save-directory confirmation and the result dialog, run modally on the
// offscreen platform and answered with real clicks and keys. The install
// button reaches a recorded shell open and a recorded report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>

#include "config/SettingText.h"
#include "package/CDlgDownloadShow.h"
#include "package/CDlgSavePathCheck.h"
#include "platform/ShellOpen.h"
#include "platform/TextCodec.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/TestSandbox.h"

namespace {

// Runs the dialog modally and acts on it once it shows; a dialog still open
// after 20 s fails the test and is closed.
template <typename Dialog>
int RunModal(Dialog& dialog, const std::function<void(Dialog&)>& act) {
    // A zero-delay timer fires once the event loop of DoModal runs, so the dialog is already the
    // active modal widget when act is called; tying the timer to the dialog drops it if the dialog
    // is destroyed first.
    QTimer::singleShot(0, &dialog, [&dialog, act]() {
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        act(dialog);
    });
    // The 20-second guard ends the modal loop with -1, so a dialog that never closes fails the
    // test instead of hanging it.
    QTimer::singleShot(20000, &dialog, [&dialog]() {
        ADD_FAILURE() << "the dialog did not close";
        dialog.done(-1);
    });
    return dialog.DoModal();
}

// Reads the shown text of a label, button or plain-text edit; any other widget gives an empty
// string, so a control of the wrong type fails the text checks.
QString Text(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(control))
        return button->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(control))
        return edit->toPlainText();
    return {};
}

// ---- CDlgSavePathCheck ----

TEST(SavePathCheck, ShowsItsTextsAndTheDirectoryInItsLayout) {
    // A non-ASCII directory checks that the path is shown unchanged.
    CDlgSavePathCheck dialog(u"/home/用户/Downloads");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("文件保存目录确定"));
    const struct {
        int id;
        const char16_t* text;
        QRect pixels;  // the dialog units at 6 × 13 pixels per character cell
    } controls[] = {
        {CDlgSavePathCheck::kCaptionText, u"您所选择的文件保存路径", {20, 18, 158, 18}},
        {CDlgSavePathCheck::kDirectoryEdit, u"/home/用户/Downloads", {20, 39, 234, 46}},
        {CDlgSavePathCheck::kQuestionText, u"确认将文件保存在该目录?", {20, 89, 224, 15}},
        {CDlgSavePathCheck::kIdOk, u"确定", {107, 114, 66, 24}},
        {CDlgSavePathCheck::kIdCancel, u"取消", {195, 114, 66, 24}},
    };
    // Each control must exist, show its text and sit at its pixel rectangle; the id is streamed so
    // that a failure names the control.
    for (const auto& c : controls) {
        QWidget* control = dialog.Control(c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(Text(control), QString::fromStdU16String(c.text)) << c.id;
        EXPECT_EQ(control->geometry(), c.pixels) << c.id;
    }
    EXPECT_EQ(dialog.size(), QSize(276, 150));
    EXPECT_TRUE(static_cast<QPlainTextEdit*>(dialog.Control(CDlgSavePathCheck::kDirectoryEdit))
                    ->isReadOnly());
}

// A 301-character path keeps only its first 259 characters, both in directory() and in the edit.
TEST(SavePathCheck, KeepsAtMost259CharactersOfTheDirectory) {
    const std::u16string longPath = u"/" + std::u16string(300, u'd');
    CDlgSavePathCheck dialog(longPath);
    EXPECT_EQ(dialog.directory(), longPath.substr(0, 259));
    EXPECT_EQ(Text(dialog.Control(CDlgSavePathCheck::kDirectoryEdit)).size(), 259);
}

// One way of answering the dialog and the code DoModal must return for it.
struct AnswerCase {
    const char* name;
    std::function<void(CDlgSavePathCheck&)> act;
    int expected;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class SavePathCheckAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SavePathCheckAnswer, ClosesWithTheUsersChoice) {
    CDlgSavePathCheck dialog(u"/tmp/games");
    EXPECT_EQ(RunModal<CDlgSavePathCheck>(dialog, GetParam().act), GetParam().expected);
}

// Enter acts as the OK button; Escape and closing the window both count as Cancel.
INSTANTIATE_TEST_SUITE_P(
    Input, SavePathCheckAnswer,
    ::testing::Values(
        AnswerCase{"OkButton",
                   [](CDlgSavePathCheck& d) {
                       QTest::mouseClick(d.Control(CDlgSavePathCheck::kIdOk), Qt::LeftButton);
                   },
                   CDlgSavePathCheck::kIdOk},
        AnswerCase{"CancelButton",
                   [](CDlgSavePathCheck& d) {
                       QTest::mouseClick(d.Control(CDlgSavePathCheck::kIdCancel), Qt::LeftButton);
                   },
                   CDlgSavePathCheck::kIdCancel},
        AnswerCase{"EnterKey", [](CDlgSavePathCheck& d) { QTest::keyClick(&d, Qt::Key_Return); },
                   CDlgSavePathCheck::kIdOk},
        AnswerCase{"EscapeKey", [](CDlgSavePathCheck& d) { QTest::keyClick(&d, Qt::Key_Escape); },
                   CDlgSavePathCheck::kIdCancel},
        AnswerCase{"WindowClosed", [](CDlgSavePathCheck& d) { d.close(); },
                   CDlgSavePathCheck::kIdCancel}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- CDlgDownloadShow ----

class DownloadShowTest : public ::testing::Test {
protected:
    // Every shell open is recorded and answered with openSucceeds_, so a test can make it fail;
    // the product title is read from the settings text, empty by default, into a 260-byte buffer
    // and widened, for building the expected lines.
    void SetUp() override {
        platform::SetShellOpenHandler([this](const QString& target) {
            opened_.push_back(target);
            return openSucceeds_;
        });
        std::array<char, 260> title{};
        config::LookupSetting("General", "ProductTitle", title.data(), title.size(), "",
                              config::LoadSettingText());
        title_ = QString::fromStdU16String(platform::AnsiToWide(title.data()));
    }
    // The handler captures this, so it is cleared before the fixture is destroyed; a later call
    // would otherwise use a dead fixture.
    void TearDown() override { platform::SetShellOpenHandler({}); }

    // A package file in the sandbox's save directory, completed or not.
    std::string AddFile(const std::string& name, std::int32_t state, mode_t mode = 0644) {
        const std::string path = sandbox_.Path(name);
        testing_support::WriteFile(path, "payload");
        chmod(path.c_str(), mode);
        const std::u16string wide = platform::AnsiToWide(path);
        const std::size_t i = files_.fileCount++;
        std::copy(wide.begin(), wide.end(), files_.savePath[i].begin());
        files_.fileState[i] = state;
        if (state == config::kFileDownloaded) {
            files_.completedCount = static_cast<std::uint32_t>(i + 1);
        }
        return path;
    }

    // Runs the dialog on the table and the fake task; its report callback records each code and
    // handle in reports_.
    int Run(const std::function<void(CDlgDownloadShow&)>& act) {
        CDlgDownloadShow dialog(files_, task_, [this](int code, REZA_TaskHandle task) {
            reports_.emplace_back(code, task);
        });
        return RunModal<CDlgDownloadShow>(dialog, act);
    }
    static void ClickInstall(CDlgDownloadShow& d) {
        QTest::mouseClick(d.Control(CDlgDownloadShow::kInstallButton), Qt::LeftButton);
    }

    testing_support::TestSandbox sandbox_;
    config::PackageFileTable files_ = [] {
        config::PackageFileTable t;
        t.fileCount = 0;
        return t;
    }();
    // The task handle is just the address of this int; here it is only compared in the recorded
    // reports.
    int taskObject_ = 0;
    REZA_TaskHandle task_ = &taskObject_;
    QString title_;
    QStringList opened_;
    std::vector<std::pair<int, REZA_TaskHandle>> reports_;
    bool openSucceeds_ = true;
};

// Of three files, two downloaded and one failed; the first downloaded .exe within completedCount,
// setup.exe, is the one opened, and one install report carries the fake task.
TEST_F(DownloadShowTest, MixedResultIsListedAndInstallOpensTheCompletedInstaller) {
    const std::string first = AddFile("part1.bin", config::kFileDownloaded);
    const std::string setup = AddFile("setup.exe", config::kFileDownloaded);
    const std::string third = AddFile("part3.exe", config::kFileFailed);
    files_.completedCount = 2;
    QStringList lines;
    QString title, note, install;
    bool installEnabled = false;
    const int result = Run([&](CDlgDownloadShow& d) {
        title = d.windowTitle();
        lines = Text(d.Control(CDlgDownloadShow::kResultEdit)).split(QLatin1Char('\n'));
        note = Text(d.Control(CDlgDownloadShow::kNoteText));
        install = Text(d.Control(CDlgDownloadShow::kInstallButton));
        installEnabled = d.Control(CDlgDownloadShow::kInstallButton)->isEnabled();
        ClickInstall(d);
    });
    EXPECT_EQ(title, QStringLiteral("下载结果显示"));
    EXPECT_EQ(note, QStringLiteral("文件已下载完毕,请进行游戏安装..."));
    EXPECT_EQ(install, QStringLiteral("安装"));
    EXPECT_TRUE(installEnabled);
    const QString saved = QStringLiteral("保存路径:");
    EXPECT_EQ(
        lines,
        QStringList(
            {title_ + QStringLiteral("安装包下载成功"), saved + QString::fromStdString(first),
             title_ + QStringLiteral("安装包下载成功"), saved + QString::fromStdString(setup),
             title_ + QStringLiteral("安装包下载失败"), saved + QString::fromStdString(third)}));
    EXPECT_EQ(result, CDlgDownloadShow::kIdOk);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QString::fromStdString(setup));
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0], std::make_pair(CDlgDownloadShow::kInstallReport, task_));
}

// No name matches, and install-game is the only file made executable (0755), so it is the one
// opened.
TEST_F(DownloadShowTest, ExecutableFileIsTheInstallerWhateverItsName) {
    AddFile("readme.txt", config::kFileDownloaded);
    const std::string installer = AddFile("install-game", config::kFileDownloaded, 0755);
    EXPECT_EQ(Run(ClickInstall), CDlgDownloadShow::kIdOk);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], QString::fromStdString(installer));
}

// SETUP.EXE does not match in upper case, part3.exe failed and part1.bin is not executable, so the
// button closes with OK without opening or reporting.
TEST_F(DownloadShowTest, WithoutInstallerTheButtonOnlyCloses) {
    AddFile("part1.bin", config::kFileDownloaded);
    AddFile("SETUP.EXE", config::kFileDownloaded);
    AddFile("part3.exe", config::kFileFailed);
    EXPECT_EQ(Run(ClickInstall), CDlgDownloadShow::kIdOk);
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(reports_.empty());
}

// A refused open is still reported, and the dialog still closes with OK.
TEST_F(DownloadShowTest, FailedOpenStillReportsAndCloses) {
    openSucceeds_ = false;
    AddFile("setup.sh", config::kFileDownloaded);
    EXPECT_EQ(Run(ClickInstall), CDlgDownloadShow::kIdOk);
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_EQ(reports_.size(), 1u);
}

// Escape closes with Cancel and skips both the open and the report.
TEST_F(DownloadShowTest, EscapeClosesWithoutOpeningAnything) {
    AddFile("setup.exe", config::kFileDownloaded);
    EXPECT_EQ(Run([](CDlgDownloadShow& d) { QTest::keyClick(&d, Qt::Key_Escape); }),
              CDlgDownloadShow::kIdCancel);
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(reports_.empty());
}

TEST_F(DownloadShowTest, FileThatNeverStartedShowsNotStartedAndNoPath) {
    AddFile("part1.bin", config::kFileFailed);
    // Raising the count past the added entries lists a second slot with no path, which shows as
    // not started.
    files_.fileCount = 2;  // the second file was never tried
    QString text;
    Run([&text](CDlgDownloadShow& d) {
        text = Text(d.Control(CDlgDownloadShow::kResultEdit));
        d.reject();
    });
    EXPECT_TRUE(text.endsWith(title_ + QStringLiteral("安装包未开始\n保存路径:")))
        << text.toStdString();
}

}  // namespace
