// The main menu's "设置", "下载信息" and "反馈建议" chosen through the tray
// icon of the real main window, with the real engine: the settings dialog
// driven by mouse and keyboard, then the engine's limits and the registry
// checked; the information dialog's rows; the support page reaching the
// shell.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <optional>

#include "app/DownloadInformation.h"
#include "app/KORUDownloadDlg.h"
#include "config/CqxSettings.h"
#include "config/StartupSettings.h"
#include "engine/BTKernel.h"
#include "platform/MessageBox.h"
#include "platform/RegistryStore.h"
#include "platform/ShellOpen.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSandbox.h"
#include "tests/support/WhenShown.h"
#include "ui/CqxInformation.h"

using config::CqxSettings;
using namespace Qt::StringLiterals;
using testing_support::WhenShown;

namespace {

// Converts the dialog's and the registry's KB/s figures to the engine's bytes per second, so 100
// KB/s is expected as 102400.
constexpr int kKB = 1024;

// What the "Setting" key holds: the limits in KB/s and their switches.
struct Limits {
    // Each field stays empty when its registry value could not be read, so a comparison can tell a
    // missing value from a stored zero.
    std::optional<std::uint32_t> upload;
    std::optional<std::uint8_t> uploadOn;
    std::optional<std::uint32_t> download;
    std::optional<std::uint8_t> downloadOn;
    bool operator==(const Limits&) const = default;
};
// Lets gtest print a Limits when an expectation fails; a missing field prints as "missing" rather
// than as a number.
std::ostream& operator<<(std::ostream& os, const Limits& l) {
    // The cast makes a one-byte switch print as 0 or 1; streamed as a uint8_t it would print as a
    // character.
    auto put = [&os](const auto& v) {
        if (v) {
            os << static_cast<std::uint32_t>(*v);
        } else {
            os << "missing";
        }
    };
    os << "{up ";
    put(l.upload);
    os << " on ";
    put(l.uploadOn);
    os << ", down ";
    put(l.download);
    os << " on ";
    put(l.downloadOn);
    return os << "}";
}

// Reads the four values the settings dialog stores, one by one; a value that cannot be read leaves
// its field empty.
Limits ReadLimits() {
    Limits l;
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(config::SettingKeyPath(config::ProductRegistryKey()), &key) !=
        platform::kRegSuccess) {
        // No key at all, as on a first run before anything is saved, gives a Limits with all four
        // fields empty.
        return l;
    }
    // The same variable serves both reads; each field takes it only after a successful query, so a
    // failed second read cannot leave the first value in it.
    std::uint32_t dword = 0;
    if (key.QueryDword(u"UploadLimit", &dword) == platform::kRegSuccess) {
        l.upload = dword;
    }
    if (key.QueryDword(u"DownLoadLimit", &dword) == platform::kRegSuccess) {
        l.download = dword;
    }
    // The switches are one raw byte each, not DWORDs, so they go through the generic query with a
    // one-byte buffer.
    auto flag = [&key](std::u16string_view name) -> std::optional<std::uint8_t> {
        std::uint8_t byte = 0;
        std::uint32_t size = 1;
        if (key.QueryValue(name, nullptr, &byte, &size) != platform::kRegSuccess) {
            return std::nullopt;
        }
        return byte;
    };
    l.uploadOn = flag(u"IsUploadLimit");
    l.downloadOn = flag(u"IsDownLoadLimit");
    return l;
}

// Preferences as an earlier run of this version left them.
void StoreLimits(const Limits& l) {
    // ASSERT_EQ in a void helper only returns from this function, so a failed create skips the
    // writes that follow.
    platform::RegistryKey product;
    ASSERT_EQ(platform::RegistryKey::Create(config::ProductRegistryKey(), &product, nullptr),
              platform::kRegSuccess);
    // Writes the current program version next to the limits, so the stored limits read as those of
    // an earlier run of this same version.
    product.SetString(u"Version", config::kProgramVersion);
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(config::SettingKeyPath(config::ProductRegistryKey()),
                                            &key, nullptr),
              platform::kRegSuccess);
    // An empty field is written as 0, so a Limits with missing values stores as all switches off
    // and all numbers zero.
    key.SetDword(u"UploadLimit", l.upload.value_or(0));
    key.SetDword(u"DownLoadLimit", l.download.value_or(0));
    const std::uint8_t up = l.uploadOn.value_or(0);
    const std::uint8_t down = l.downloadOn.value_or(0);
    key.SetValue(u"IsUploadLimit", platform::kRegBinary, &up, 1);
    key.SetValue(u"IsDownLoadLimit", platform::kRegBinary, &down, 1);
}

// Reads what the engine session applies now, so a case sees the dialog's effect on the engine and
// not only on the registry.
int EngineLimit(lt::settings_pack::int_types setting) {
    return reza::BTKernel::Get(false)->session().get_settings().get_int(setting);
}

// The settings dialog under the test's hands: real clicks and keys.
struct Hands {
    // Not owned; valid only inside the WhenShown callback that received it.
    CqxSettings* dialog;
    QWidget* Control(int id) const { return dialog->Control(id); }
    void Click(int id) const {
        QWidget* w = Control(id);
        // The click lands inside the control, a third of the way across and halfway down, as a
        // user's would.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 3, w->height() / 2));
    }
    void Type(int id, const QString& text) const {
        QWidget* w = Control(id);
        // Focus first, then Ctrl+A and Delete clear the old text. Each key of the new text then
        // passes through the edit's own input checks, which the letters case depends on.
        w->setFocus();
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w, Qt::Key_Delete);
        QTest::keyClicks(w, text);
    }
    void Key(int id, Qt::Key key, int times = 1) const {
        for (int i = 0; i < times; ++i) {
            // Each press is a separate key event to the control, so a spinner or range limit
            // applies at every step.
            QTest::keyClick(Control(id), key);
        }
    }
    // These casts assume the id names a line edit or a check box; they do not check the widget's
    // type.
    QString Text(int id) const { return static_cast<QLineEdit*>(Control(id))->text(); }
    bool Checked(int id) const { return static_cast<QCheckBox*>(Control(id))->isChecked(); }
    bool Enabled(int id) const { return Control(id)->isEnabled(); }
};

// A task's fixed answers, for records filled without a download.
class FixedTask : public app::TaskQueries {
public:
    // Gives fixed answers for any handle, so one instance can fill a record without a real engine
    // task.
    FixedTask(std::int32_t state, std::uint64_t total, std::int64_t downloaded, std::uint32_t speed)
        : state_(state), total_(total), downloaded_(downloaded), speed_(speed) {}
    std::int32_t State(REZA_TaskHandle) override { return state_; }
    float Progress(REZA_TaskHandle) override {
        // A total of 0 gives 0 instead of dividing by zero; 536870912 of 1073741824 bytes gives
        // 50.
        return total_ == 0 ? 0.0f : 100.0f * static_cast<float>(downloaded_) / total_;
    }
    std::uint32_t Speed(REZA_TaskHandle) override { return speed_; }
    std::uint64_t TotalSize(REZA_TaskHandle) override { return total_; }
    std::int64_t Downloaded(REZA_TaskHandle) override { return downloaded_; }

private:
    std::int32_t state_;
    std::uint64_t total_;
    std::int64_t downloaded_;
    std::uint32_t speed_;
};

// Counts timer 1's status steps instead of asking the engine about a task.
class TickingWindow : public app_testing::TestWindow {
public:
    // Public so that a test can compare the count before and after a modal dialog runs.
    int ticks = 0;

protected:
    // Replaces the engine query with a counter, so a status step shows only as a tick.
    void UpdateStatus() override { ++ticks; }
};

class MenuDialogsTest : public app_testing::WindowFixture {
protected:
    // The fixture's setup runs first; the shell handler is installed before any window can open a
    // link.
    void SetUp() override {
        WindowFixture::SetUp();
        // Records each target instead of starting a program, and reports success or failure as
        // openSucceeds_ says at the time of the call.
        platform::SetShellOpenHandler([this](const QString& target) {
            opened_.push_back(target);
            return openSucceeds_;
        });
        // Three files with their links; the information dialog test expects one row for each of
        // these links, in this order.
        PublishInformation(
            "FileCount=3;\nCurUrl=http://127.0.0.1:18931/p/1.bin;http://127.0.0.1:18931/p/2.bin;"
            "http://127.0.0.1:18931/p/3.bin;\nTorrentUrl=d;e;f;\n");
    }
    void TearDown() override {
        // The window goes first, then the limits are lifted, because the engine stays alive across
        // tests.
        WindowFixture::TearDown();
        // The engine lives on for the next test: lift what this one set.
        REZA_SetUploadSpeedLimit(-1);
        REZA_SetDownloadSpeedLimit(-1);
        // An empty handler removes this fixture's lambda, which captures this and would otherwise
        // outlive the test.
        platform::SetShellOpenHandler({});
    }

    // The next run of the program, on the same registry.
    void RestartWindow(std::unique_ptr<app_testing::TestWindow> next =
                           std::make_unique<app_testing::TestWindow>()) {
        // The old window is destroyed before the new one is assigned, so two windows never share
        // the registry and the tray at the same time.
        window_.reset();
        window_ = std::move(next);
        UseTestRelease(*window_);
        app::StartOptions options;
        options.updateFailed = true;
        window_->SetStartOptions(options);
        StartWindow();
    }

    // Right click on the tray icon, then the menu entry `text`; the command
    // runs once the icon's handler has returned, from the window's queue.
    void ChooseFromTray(const QString& text) {
        // The tray signal is emitted from inside the menu helper, which then chooses the entry
        // named text.
        app_testing::ClickPopupMenuEntry(
            [this]() { Q_EMIT window_->trayIcon()->activated(QSystemTrayIcon::Context); }, text);
        // Runs the queued call that carries the chosen command, so the command's effects are
        // visible as soon as this returns.
        QCoreApplication::sendPostedEvents(window_.get(), QEvent::MetaCall);
    }

    // Every target passed to the shell, in call order, whether or not the open succeeded.
    std::vector<QString> opened_;
    bool openSucceeds_ = true;  // false: the desktop cannot open anything
};

// One settings case: what the registry holds before, what the user does in the dialog, and what
// the engine, the registry and the message boxes show afterwards.
struct SettingsCase {
    const char* name;
    std::optional<Limits> stored;  // none: a first run
    std::function<void(const Hands&)> act;
    // Expected engine value after the dialog closes; for example, 4096 * kKB is 4194304 bytes per
    // second.
    int engineUpload;  // bytes per second; 0 is no limit
    int engineDownload;
    Limits after;
    // True when exactly one box, with the integer prompt, is expected.
    bool validationMessage = false;
};
// Gives gtest the case name to print in place of the struct's raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsDialogTest : public MenuDialogsTest,
                           public ::testing::WithParamInterface<SettingsCase> {};

// Stores the case's limits, starts the window, opens the settings from the tray and lets the case
// act. It then checks the engine, the registry and the message boxes.
TEST_P(SettingsDialogTest, AppliesToTheEngineAndStores) {
    const SettingsCase& c = GetParam();
    if (c.stored) {
        StoreLimits(*c.stored);
    }
    StartWindow();
    // The callback runs while the modal dialog is open; the checks after ChooseFromTray run only
    // once it has closed.
    WhenShown<CqxSettings> dialog([&c](CqxSettings* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("设置"));
        Hands hands{d};
        // The report check must be disabled and unchecked both on opening and after the case acts.
        EXPECT_FALSE(hands.Enabled(CqxSettings::kUserReportCheck));
        EXPECT_FALSE(hands.Checked(CqxSettings::kUserReportCheck));
        c.act(hands);
        EXPECT_FALSE(hands.Enabled(CqxSettings::kUserReportCheck)) << "for the dialog's life";
        EXPECT_FALSE(d->isVisible()) << "the case ends with a button that closes";
    });
    ChooseFromTray(QStringLiteral("设置"));
    // Without this, a dialog that never opened would pass the engine and registry checks on the
    // stored values alone.
    ASSERT_TRUE(dialog.seen());
    EXPECT_EQ(EngineLimit(lt::settings_pack::upload_rate_limit), c.engineUpload);
    EXPECT_EQ(EngineLimit(lt::settings_pack::download_rate_limit), c.engineDownload);
    EXPECT_EQ(ReadLimits(), c.after);
    // Only the two emptied-edit cases expect a box; any other message is counted as a failure.
    EXPECT_EQ(boxes_.size(), c.validationMessage ? 1u : 0u);
    if (c.validationMessage && !boxes_.empty()) {
        EXPECT_EQ(boxes_[0].text, QStringLiteral("请输入一个整数。"));
    }
    // The settings dialog must not hide or close the main window.
    EXPECT_TRUE(window_->isVisible());
}

// Field order is upload, upload switch, download, download switch: 100 KB/s up and on, download 0
// and off.
const Limits kUpload100{100, 1, 0, 0};
const Limits kBoth100And200{100, 1, 200, 1};
const Limits kDefaults{0, 0, 0, 0};

// With both limits stored on (100 and 200): the user types 300 into one edit,
// empties the other and presses OK. The message must leave the dialog open
// with what was typed and nothing applied or stored; the user then enters 50
// and presses OK again.
std::function<void(const Hands&)> EmptiedThenCorrected(int emptied, int typed) {
    // typed and emptied are control ids, captured by value so the lambda outlives this call.
    return [emptied, typed](const Hands& h) {
        h.Type(typed, QStringLiteral("300"));
        h.Type(emptied, QString());
        // The first OK fails with one edit empty: the dialog stays open, what was typed is kept,
        // and the engine and registry still hold 100 and 200.
        h.Click(CqxSettings::kOkButton);
        EXPECT_TRUE(h.dialog->isVisible()) << "closed after the message";
        EXPECT_EQ(h.Text(typed), QStringLiteral("300"));
        EXPECT_EQ(ReadLimits(), kBoth100And200) << "stored after the message";
        EXPECT_EQ(EngineLimit(lt::settings_pack::upload_rate_limit), 100 * kKB);
        EXPECT_EQ(EngineLimit(lt::settings_pack::download_rate_limit), 200 * kKB);
        // With the emptied edit now 50, the second OK applies both: 300 in the typed edit and 50
        // in the other.
        h.Type(emptied, QStringLiteral("50"));
        h.Click(CqxSettings::kOkButton);
    };
}

// Each case's name becomes its test name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDialogTest,
    ::testing::Values(
        SettingsCase{"OpensWithTheStoredUploadLimit", kUpload100,
                     [](const Hands& h) {
                         // Stored as upload 100 on and download off: only the upload edit and
                         // spinner are usable.
                         EXPECT_TRUE(h.Checked(CqxSettings::kUploadCheck));
                         EXPECT_EQ(h.Text(CqxSettings::kUploadEdit), QStringLiteral("100"));
                         EXPECT_TRUE(h.Enabled(CqxSettings::kUploadEdit));
                         EXPECT_TRUE(h.Enabled(CqxSettings::kUploadSpinner));
                         EXPECT_FALSE(h.Checked(CqxSettings::kDownloadCheck));
                         EXPECT_FALSE(h.Enabled(CqxSettings::kDownloadEdit));
                         EXPECT_FALSE(h.Enabled(CqxSettings::kDownloadSpinner));
                         EXPECT_FALSE(h.Checked(CqxSettings::kShutdownCheck));
                         // Cancel leaves the engine at the stored 100 KB/s; the unchecked download
                         // stays 0, with no limit.
                         h.Click(CqxSettings::kIdCancel);
                     },
                     100 * kKB, 0, kUpload100},
        SettingsCase{"UploadAboveTheCeilingGives4096", kUpload100,
                     [](const Hands& h) {
                         // 5000 is over the upload ceiling, so 4096 is applied and stored. The
                         // unchecked download applies its own ceiling of 65535 KB/s and keeps 0
                         // and off in the registry.
                         h.Type(CqxSettings::kUploadEdit, QStringLiteral("5000"));
                         h.Click(CqxSettings::kOkButton);
                     },
                     4096 * kKB, 65535 * kKB, Limits{4096, 1, 0, 0}},
        SettingsCase{"DownloadAboveTheCeilingGives65535OnAFirstRun", std::nullopt,
                     [](const Hands& h) {
                         // On a first run the download edit starts disabled; checking its box
                         // enables it.
                         EXPECT_FALSE(h.Enabled(CqxSettings::kDownloadEdit));
                         h.Click(CqxSettings::kDownloadCheck);
                         EXPECT_TRUE(h.Enabled(CqxSettings::kDownloadEdit));
                         // 100000 is cut to 65535. Upload, unchecked, still receives its ceiling
                         // in the engine, but is stored as 0 and off.
                         h.Type(CqxSettings::kDownloadEdit, QStringLiteral("100000"));
                         h.Click(CqxSettings::kOkButton);
                     },
                     4096 * kKB, 65535 * kKB, Limits{0, 0, 65535, 1}},
        SettingsCase{"BothUncheckedApplyTheCeilingsAndStoreNoNumber", kBoth100And200,
                     [](const Hands& h) {
                         // Unchecking keeps the typed numbers 100 and 200 in the registry with
                         // their switches at 0, while the engine takes both ceilings.
                         h.Click(CqxSettings::kUploadCheck);
                         h.Click(CqxSettings::kDownloadCheck);
                         EXPECT_FALSE(h.Enabled(CqxSettings::kUploadEdit));
                         EXPECT_FALSE(h.Enabled(CqxSettings::kDownloadSpinner));
                         h.Click(CqxSettings::kOkButton);
                     },
                     4096 * kKB, 65535 * kKB, Limits{100, 0, 200, 0}},
        SettingsCase{"CheckedZeroIsNoLimit", kBoth100And200,
                     [](const Hands& h) {
                         // A checked 0 reaches the engine as 0, which means no limit, not a rate
                         // of zero.
                         h.Type(CqxSettings::kUploadEdit, QStringLiteral("0"));
                         h.Click(CqxSettings::kOkButton);
                     },
                     0, 200 * kKB, Limits{0, 1, 200, 1}},
        SettingsCase{"RestoreThenCancelKeepsTheStoredDefaults", kBoth100And200,
                     [](const Hands& h) {
                         // Restore clears all three boxes and sets both edits to 0 without closing
                         // the dialog.
                         h.Click(CqxSettings::kRestoreButton);
                         for (int id : {CqxSettings::kUploadCheck, CqxSettings::kDownloadCheck,
                                        CqxSettings::kShutdownCheck}) {
                             EXPECT_FALSE(h.Checked(id)) << id;
                         }
                         for (int id : {CqxSettings::kUploadEdit, CqxSettings::kDownloadEdit}) {
                             EXPECT_EQ(h.Text(id), QStringLiteral("0")) << id;
                             EXPECT_FALSE(h.Enabled(id)) << id;
                         }
                         EXPECT_FALSE(h.Enabled(CqxSettings::kUploadSpinner));
                         EXPECT_TRUE(h.dialog->isVisible()) << "restoring keeps the dialog open";
                         // The expected values after this cancel are the restored ones: engine 0
                         // and 0, and all zero in the registry. Cancel does not undo what restore
                         // did.
                         h.Click(CqxSettings::kIdCancel);
                     },
                     0, 0, kDefaults},
        SettingsCase{"EnterIsSwallowedAndEscapeCancels", kUpload100,
                     [](const Hands& h) {
                         h.Type(CqxSettings::kUploadEdit, QStringLiteral("300"));
                         // Neither Return nor Enter closes the dialog, so the typed 300 is never
                         // applied.
                         h.Key(CqxSettings::kUploadEdit, Qt::Key_Return);
                         h.Key(CqxSettings::kUploadEdit, Qt::Key_Enter);
                         EXPECT_TRUE(h.dialog->isVisible());
                         // Escape closes as cancel: the engine and registry keep the stored 100.
                         h.Key(CqxSettings::kUploadEdit, Qt::Key_Escape);
                     },
                     100 * kKB, 0, kUpload100},
        SettingsCase{"EmptyUploadIsReportedAndKeepsTheDialogOpen", kBoth100And200,
                     EmptiedThenCorrected(CqxSettings::kUploadEdit, CqxSettings::kDownloadEdit),
                     50 * kKB, 300 * kKB, Limits{50, 1, 300, 1}, true},
        SettingsCase{"EmptyDownloadIsReportedAndKeepsTheDialogOpen", kBoth100And200,
                     EmptiedThenCorrected(CqxSettings::kDownloadEdit, CqxSettings::kUploadEdit),
                     300 * kKB, 50 * kKB, Limits{300, 1, 50, 1}, true},
        SettingsCase{"LettersAndOverlongNumbersAreRefused", kDefaults,
                     [](const Hands& h) {
                         // The edits take digits only, up to their length: upload keeps 1234 from
                         // "12ab3456", download keeps 987654 from "9x87654321". OK then stores
                         // 987654 as the download ceiling, 65535.
                         h.Click(CqxSettings::kUploadCheck);
                         h.Type(CqxSettings::kUploadEdit, QStringLiteral("12ab3456"));
                         EXPECT_EQ(h.Text(CqxSettings::kUploadEdit), QStringLiteral("1234"));
                         h.Click(CqxSettings::kDownloadCheck);
                         h.Type(CqxSettings::kDownloadEdit, QStringLiteral("9x87654321"));
                         EXPECT_EQ(h.Text(CqxSettings::kDownloadEdit), QStringLiteral("987654"));
                         h.Click(CqxSettings::kOkButton);
                     },
                     1234 * kKB, 65535 * kKB, Limits{1234, 1, 65535, 1}},
        SettingsCase{"SpinnersStopAtTheirRangeWhichRestoreChanges", kDefaults,
                     [](const Hands& h) {
                         h.Click(CqxSettings::kUploadCheck);
                         h.Type(CqxSettings::kUploadEdit, QStringLiteral("4095"));
                         // Two Up presses from 4095 stop at 4096, the upper end of the range.
                         h.Key(CqxSettings::kUploadEdit, Qt::Key_Up, 2);
                         EXPECT_EQ(h.Text(CqxSettings::kUploadEdit), QStringLiteral("4096"));
                         h.Click(CqxSettings::kDownloadCheck);
                         h.Type(CqxSettings::kDownloadEdit, QStringLiteral("1"));
                         // Three Down presses from 1 stop at 0.
                         h.Key(CqxSettings::kDownloadEdit, Qt::Key_Down, 3);
                         EXPECT_EQ(h.Text(CqxSettings::kDownloadEdit), QStringLiteral("0"));
                         // The spinner's upper arrow, clicked.
                         QTest::mouseClick(h.Control(CqxSettings::kDownloadSpinner), Qt::LeftButton,
                                           {}, QPoint(8, 3));
                         // One click on the upper arrow moves 0 to 1.
                         EXPECT_EQ(h.Text(CqxSettings::kDownloadEdit), QStringLiteral("1"));

                         // After restore the expected ranges differ: Up stops at 9999 for upload
                         // and at 4000 for download.
                         h.Click(CqxSettings::kRestoreButton);
                         h.Click(CqxSettings::kUploadCheck);
                         h.Type(CqxSettings::kUploadEdit, QStringLiteral("9998"));
                         h.Key(CqxSettings::kUploadEdit, Qt::Key_Up, 2);
                         EXPECT_EQ(h.Text(CqxSettings::kUploadEdit), QStringLiteral("9999"));
                         h.Click(CqxSettings::kDownloadCheck);
                         h.Type(CqxSettings::kDownloadEdit, QStringLiteral("3999"));
                         h.Key(CqxSettings::kDownloadEdit, Qt::Key_Up, 2);
                         EXPECT_EQ(h.Text(CqxSettings::kDownloadEdit), QStringLiteral("4000"));
                         // Cancel ends the case; the expected engine and registry values are the
                         // stored defaults.
                         h.Click(CqxSettings::kIdCancel);
                     },
                     0, 0, kDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

// The shutdown switch reaches the window's preferences and survives reopening the dialog, but a
// restarted window starts with it off.
TEST_F(MenuDialogsTest, ShutdownSwitchLastsOnlyUntilTheProgramEnds) {
    StoreLimits(kDefaults);
    StartWindow();
    WhenShown<CqxSettings> on([](CqxSettings* d) {
        Hands h{d};
        h.Click(CqxSettings::kShutdownCheck);
        h.Click(CqxSettings::kOkButton);
    });
    ChooseFromTray(QStringLiteral("设置"));
    ASSERT_TRUE(on.seen());
    // Kept as the window's state in memory; it is not part of the Limits that ReadLimits compares.
    EXPECT_EQ(window_->state().preferences.shutdownWhenFinished, 1);

    WhenShown<CqxSettings> reopened([](CqxSettings* d) {
        EXPECT_TRUE(Hands{d}.Checked(CqxSettings::kShutdownCheck)) << "kept while the window lives";
        Hands{d}.Click(CqxSettings::kIdCancel);
    });
    ChooseFromTray(QStringLiteral("设置"));
    ASSERT_TRUE(reopened.seen());

    // The next run starts with it off.
    RestartWindow();
    EXPECT_EQ(window_->state().preferences.shutdownWhenFinished, 0);
    WhenShown<CqxSettings> restarted([](CqxSettings* d) {
        EXPECT_FALSE(Hands{d}.Checked(CqxSettings::kShutdownCheck));
        Hands{d}.Click(CqxSettings::kIdCancel);
    });
    ChooseFromTray(QStringLiteral("设置"));
    ASSERT_TRUE(restarted.seen());
}

// Fills the records directly with fixed task answers, then checks the table's headers, widths and
// the three rows as text.
TEST_F(MenuDialogsTest, InformationDialogShowsOneRowPerFile) {
    StartWindow();
    app::MainWindowState& state = window_->state();
    ASSERT_EQ(state.packageFiles.fileCount, 3u);
    // The records as the start command resets them; then the first file
    // finished after 1 h 2 min 3 s and the second is 250 s into its download.
    app::DownloadInformation& info = state.downloadInformation;
    // Gives one empty record per package file, as the start command does, before two of them are
    // filled.
    app::ResetDownloadInformation(info, state.packageFiles);
    const ui::CalendarTime start{2026, 12, 2, 15, 10, 0, 0, 0};
    info.records[0].startTime = start;
    info.records[1].startTime = start;
    // Static so the handles outlive this scope; only their addresses serve as task handles.
    static int tasks[2];
    // 3939460129 bytes in 3723 s, that is 1 h 2 min 3 s, is about 1.06 million bytes a second, or
    // 1.01 MiB per second, the value expected in the first row.
    FixedTask finished(REZA_STATE_FINISHED, 3939460129, 3939460129, 0);
    // Half of 1 GiB is 512.00 MB; 2150000 bytes a second is about 2.05 MiB per second, the value
    // expected in the second row.
    FixedTask running(REZA_STATE_DOWNLOADING, 1073741824, 536870912, 2150000);
    app::RecordFinishedFile(info, 0, &tasks[0], finished, {2026, 12, 2, 15, 11, 2, 3, 0});
    app::RefreshDownloadingRecord(info.records[1], &tasks[1], running,
                                  {2026, 12, 2, 15, 10, 4, 10, 0});

    QList<QStringList> rows;
    QStringList headers;
    QList<int> widths;
    // The table is read inside the callback, while the dialog is alive, and compared only after it
    // has closed.
    WhenShown<ui::CqxInformation> dialog([&](ui::CqxInformation* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("下载信息"));
        EXPECT_EQ(static_cast<QLabel*>(d->Control(ui::CqxInformation::kLabel))->text(),
                  QStringLiteral("URL连接下载信息(若采用分段下载，则代表分段信息)"));
        auto* list = static_cast<QTableWidget*>(d->Control(ui::CqxInformation::kList));
        EXPECT_TRUE(list->showGrid());
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        for (int c = 0; c < list->columnCount(); ++c) {
            headers << list->horizontalHeaderItem(c)->text();
            widths << list->columnWidth(c);
        }
        for (int r = 0; r < list->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < list->columnCount(); ++c) {
                row << list->item(r, c)->text();
            }
            rows << row;
        }
        // A click selects the whole row; Enter closes.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1, 2)).center());
        // The click on one cell selects one whole row of seven cells, one for each column.
        EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(list->selectedItems().size(), 7);
        QTest::keyClick(list, Qt::Key_Escape);
        EXPECT_FALSE(d->isVisible());
    });
    ChooseFromTray(QStringLiteral("下载信息"));
    ASSERT_TRUE(dialog.seen());
    EXPECT_EQ(headers, (QStringList{u"序号"_s, u"链接"_s, u"状态"_s, u"已下载"_s, u"文件大小"_s,
                                    u"花费时间"_s, u"平均速度"_s}));
    EXPECT_EQ(widths, (QList<int>{30, 180, 50, 90, 90, 90, 120}));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], (QStringList{u"1"_s, u"http://127.0.0.1:18931/p/1.bin"_s, u"Finished"_s,
                                    u"3.67 GB"_s, u"3.67 GB"_s, u"01:02:03"_s, u"1.01 MB/S"_s}));
    EXPECT_EQ(rows[1], (QStringList{u"2"_s, u"http://127.0.0.1:18931/p/2.bin"_s, u"Downloading"_s,
                                    u"512.00 MB"_s, u"1.00 GB"_s, u"00:04:10"_s, u"2.05 MB/S"_s}));
    // The third file never started: its row shows NULL, zero sizes, a zero time and 0KB/S.
    EXPECT_EQ(rows[2], (QStringList{u"3"_s, u"http://127.0.0.1:18931/p/3.bin"_s, u"NULL"_s, u"0"_s,
                                    u"0"_s, u"00:00:00"_s, u"0KB/S"_s}));
}

// Each choice reaches the shell once, so two choices give two opens of the same page. The hidden
// window stays hidden and no box appears.
TEST_F(MenuDialogsTest, FeedbackOpensTheSupportPageEveryTime) {
    StartWindow();
    window_->hide();  // living in the tray
    ChooseFromTray(QStringLiteral("反馈建议"));
    ChooseFromTray(QStringLiteral("反馈建议"));
    EXPECT_EQ(opened_,
              (std::vector<QString>(2, QStringLiteral("http://127.0.0.1:18931/indexPage.do"))));
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(boxes_.empty());
}

// Where the desktop cannot open a link (no browser, no opener), the user is
// told what could not be opened, and the log says why.
TEST_F(MenuDialogsTest, AnOpenThatFailsIsShownWithItsAddressAndLogged) {
    StartWindow();
    // Set after the start, so any open during startup would still succeed; only the two opens
    // below fail.
    openSucceeds_ = false;
    testing_support::LogRecorder log;
    ChooseFromTray(QStringLiteral("反馈建议"));
    // The website button's open fails as well, so both boxes and both log lines come in call
    // order.
    QWidget* website = Control(CDemo_QxDownloadDlg::kWebsiteButton);
    QTest::mouseClick(website, Qt::LeftButton, {}, website->rect().center());
    const QString support = QStringLiteral("http://127.0.0.1:18931/indexPage.do");
    const QString site = QString::fromStdString(window_->state().settings.websiteUrl);
    ASSERT_EQ(opened_, (std::vector<QString>{support, site}));
    ASSERT_EQ(boxes_.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(boxes_[i].caption, QStringLiteral("提示"));
        // Each box must begin with its own target, the support page first and then the site.
        EXPECT_TRUE(boxes_[i].text.startsWith(QStringLiteral("无法打开:\n") + opened_[i]))
            << boxes_[i].text.toStdString();
    }
    const diag::LogMessageInfo& info = diag::LogMessageFor(diag::LogId::kOpenFailed);
    // Each log line starts with the source location that the log table gives for the failure
    // message.
    const std::string source = std::string(info.source) + ":" + std::to_string(info.line) + " ";
    EXPECT_EQ(log.records(), (std::vector<std::string>{
                                 source + "Open failed: " + support.toStdString() + " (refused)",
                                 source + "Open failed: " + site.toStdString() + " (refused)"}));
}

TEST_F(MenuDialogsTest, WebsiteButtonOpensTheWebsiteThroughTheShell) {
    StartWindow();
    QWidget* website = Control(CDemo_QxDownloadDlg::kWebsiteButton);
    QTest::mouseClick(website, Qt::LeftButton, {}, website->rect().center());
    // Only the one target is expected, with no box.
    EXPECT_EQ(opened_, (std::vector<QString>{QStringLiteral("http://127.0.0.1:18931/")}));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(MenuDialogsTest, DialogsOpenFromTheTrayWhileStatusTicksGoOn) {
    // Keeps a raw pointer before ownership moves into the fixture; it stays valid while the
    // fixture holds the window.
    auto ticking = std::make_unique<TickingWindow>();
    TickingWindow* window = ticking.get();
    RestartWindow(std::move(ticking));
    // Static so its address stays valid as a task for the whole test.
    static int task;  // a download in progress, as far as timer 1 can tell
    // Any non-null task makes the status steps run; UpdateStatus is overridden, so the engine is
    // never asked about it.
    window->state().currentTask = &task;
    window->hide();  // living in the tray
    for (const QString& entry : {QStringLiteral("设置"), QStringLiteral("下载信息")}) {
        const int before = window->ticks;
        WhenShown<QDialog> dialog([&](QDialog* d) {
            EXPECT_TRUE(qobject_cast<CqxSettings*>(d) != nullptr ||
                        qobject_cast<ui::CqxInformation*>(d) != nullptr);
            // qWaitFor runs the event loop inside the modal dialog for up to 10 s, until at least
            // one more tick has come.
            EXPECT_TRUE(QTest::qWaitFor([&]() { return window->ticks > before; }, 10000))
                << "timer 1 goes on behind the modal dialog";
            QTest::keyClick(d, Qt::Key_Escape);
            EXPECT_FALSE(d->isVisible()) << "Escape closes";
        });
        ChooseFromTray(entry);
        // Streams the entry name so a failure shows which of the two dialogs did not appear.
        EXPECT_TRUE(dialog.seen()) << entry.toStdString();
    }
    // Cleared before the test ends, because the window would otherwise keep the address of the
    // static int as its task.
    window->state().currentTask = nullptr;
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
