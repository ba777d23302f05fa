// How the window reads: the version the build carries, a long save directory
// shown with its middle left out, and Qt's own dialogs in Chinese.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "ProgramVersion.h"
#include "app/QtTranslations.h"
#include "config/Preferences.h"
#include "config/StartupSettings.h"
#include "platform/MessageBox.h"
#include "tests/app/WindowFixture.h"
#include "ui/ElidedLabel.h"

using testing_support::WaitFor;

namespace {

// Adds access to the save-directory label and a helper that inspects a modal dialog opened by the
// window.
class WindowLookTest : public app_testing::WindowFixture {
protected:
    ui::ElidedLabel* SaveDirectoryText() {
        // Assumes, without checking, that the control with this id is an ElidedLabel.
        return static_cast<ui::ElidedLabel*>(Control(CDemo_QxDownloadDlg::kSaveDirectoryText));
    }
    // Runs `open`; once a visible `Dialog` shows, hands it to `look`, then rejects it.
    template <typename Dialog>
    void WithDialog(const std::function<void()>& open, const std::function<void(Dialog*)>& look) {
        bool seen = false;
        // A dialog's exec blocks `open`, so the inspection is queued first; the zero-delay shot
        // runs once `open` enters the dialog's event loop.
        QTimer::singleShot(0, window_.get(), [&] {
            Dialog* dialog = nullptr;
            // Polls for up to 10 seconds. Each poll processes events itself so the dialog can
            // finish showing and become the active modal widget.
            WaitFor(
                [&] {
                    QCoreApplication::processEvents();
                    dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
                    return dialog != nullptr && dialog->isVisible();
                },
                std::chrono::seconds(10));
            ASSERT_NE(dialog, nullptr);
            seen = true;
            look(dialog);
            // Rejecting ends the dialog's loop, which lets `open` return and the `seen` check run.
            dialog->reject();
        });
        open();
        EXPECT_TRUE(seen);
    }
};

TEST_F(WindowLookTest, TheWindowDrawsTheBuildsVersion) {
    StartWindow();
    auto* version = window_->findChild<QLabel*>(QStringLiteral("versionText"));
    ASSERT_NE(version, nullptr);
    // The prefix is followed by the version constant compiled into the build, converted from
    // UTF-16.
    EXPECT_EQ(version->text(), QStringLiteral("版本 ") +
                                   QString::fromStdU16String(std::u16string(kDownloaderVersion)));
    EXPECT_TRUE(version->isVisible());
    EXPECT_EQ(version->geometry(), QRect(0, 436, 633, 12));
    // Drawn over the skin, which leaves the place free.
    const QImage shown = window_->grab(version->geometry()).toImage();
    version->hide();
    const QImage bare = window_->grab(version->geometry()).toImage();
    version->show();
    EXPECT_NE(shown, bare);
    // A press there still drags the window.
    EXPECT_EQ(window_->childAt(QPoint(600, 442)), nullptr);
}

TEST_F(WindowLookTest, ALongSaveDirectoryKeepsItsStartAndEndAndStaysWhole) {
    std::string longPath = sandbox_.Path("home/Downloads");
    // Six long segments plus a final one make the path far wider than the label, which forces
    // eliding.
    for (int i = 0; i < 6; ++i) {
        longPath += "/游戏客户端安装包目录-" + std::to_string(i);
    }
    longPath += "/星穹远征";
    std::filesystem::create_directories(longPath);
    const QString whole = QString::fromStdString(longPath);
    // Stored through the real preference store before the start, so the window loads it during
    // initialisation.
    config::PreferenceStore(config::ProductRegistryKey(), {})
        .StoreSaveDirectory(whole.toStdU16String());
    StartWindow();

    ui::ElidedLabel* text = SaveDirectoryText();
    EXPECT_EQ(text->text(), whole) << "the static's text stays whole";
    EXPECT_EQ(text->toolTip(), whole);
    const QString shown = text->displayedText();
    // U+2026 is the ellipsis character that marks the left-out middle.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/星穹远征"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(whole.left(4))) << shown.toStdString();
    // The shortened text must fit the label's contents width.
    EXPECT_LE(text->fontMetrics().horizontalAdvance(shown), text->contentsRect().width());

    // Handed on whole: to the confirmation, and, once confirmed, stored again
    // as DownPath (the value read at the start is forgotten first, so that
    // only the start's own store can bring it back).
    ForgetSaveDirectory();
    std::u16string confirmed;
    int answer = platform::kIdCancel;
    // Replaces the real confirmation. `answer` is captured by reference, so changing it between
    // clicks picks each click's outcome.
    window_->SetSavePathCheck([&](QWidget*, const std::u16string& dir) {
        confirmed = dir;
        return answer;
    });
    // (40, 11) is a point inside the start button.
    QTest::mouseClick(Control(CDemo_QxDownloadDlg::kStartButton), Qt::LeftButton, {},
                      QPoint(40, 11));
    EXPECT_EQ(QString::fromStdU16String(confirmed), whole);
    // DownPath was forgotten just before, so any value here would have come from this cancelled
    // start.
    EXPECT_EQ(StoredSaveDirectory(), std::nullopt) << "a cancelled start stores nothing";
    answer = platform::kIdOk;
    confirmed.clear();
    QTest::mouseClick(Control(CDemo_QxDownloadDlg::kStartButton), Qt::LeftButton, {},
                      QPoint(40, 11));
    EXPECT_EQ(QString::fromStdU16String(confirmed), whole);
    const std::optional<std::u16string> stored = StoredSaveDirectory();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(QString::fromStdU16String(*stored), whole);

    // A short one is shown as it is, without a tool tip.
    config::PreferenceStore(config::ProductRegistryKey(), {}).StoreSaveDirectory(u"/srv/games");
    // Storing alone does not refresh the label, so the text is set on it directly.
    text->SetWholeText(QStringLiteral("/srv/games"));
    EXPECT_EQ(text->displayedText(), QStringLiteral("/srv/games"));
    EXPECT_TRUE(text->toolTip().isEmpty());
}

TEST_F(WindowLookTest, QtsOwnDialogsSpeakChineseAndKeepTheirTitles) {
    ASSERT_TRUE(app::InstallQtTranslations()) << "Qt's zh_CN translations are not installed";
    StartWindow();
    WithDialog<QFileDialog>(
        [this] { window_->OnCommand(CDemo_QxDownloadDlg::kBrowseButton); },
        [](QFileDialog* dialog) {
            // The title is checked word for word and stays in English; only Qt's own texts are
            // translated.
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Please choose the directory: "));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
            auto* lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"));
            ASSERT_NE(lookIn, nullptr);
            // The look-in label and the buttons must carry no English text left over from Qt.
            EXPECT_FALSE(lookIn->text().contains(QStringLiteral("Look in")))
                << lookIn->text().toStdString();
            for (QAbstractButton* b : buttons->buttons()) {
                EXPECT_FALSE(b->text().contains(QStringLiteral("Choose")))
                    << b->text().toStdString();
            }
        });

    // With the handler cleared, ShowMessageBox opens a real QMessageBox that WithDialog can find.
    platform::SetMessageBoxHandler({});  // the real message box
    WithDialog<QMessageBox>(
        [this] {
            platform::ShowMessageBox(window_.get(), QStringLiteral("下载的文件将保存到:"),
                                     QStringLiteral("提示"), platform::kMbOkCancel);
        },
        [](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
            QStringList texts;
            for (QAbstractButton* b : box->buttons()) {
                // '&' mnemonic markers are removed and the list is sorted, so neither the markers
                // nor the button order affect the comparison.
                texts << b->text().remove(QLatin1Char('&'));
            }
            texts.sort();
            EXPECT_EQ(texts, QStringList({QStringLiteral("取消"), QStringLiteral("确定")}))
                << texts.join(QLatin1Char(',')).toStdString();
        });
}

}  // namespace
