// The settings dialog opened without a main window, on the offscreen
// platform: its initial state, and buttons that touch nothing but itself.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include "config/CqxSettings.h"
#include "config/StartupSettings.h"
#include "config/UpDownControl.h"
#include "platform/RegistryStore.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/TestSandbox.h"
#include "tests/support/WhenShown.h"

using config::CqxSettings;

namespace {

// Opens the dialog with no parent window and checks its controls before and after clicks,
// expecting no stored settings afterwards.
TEST(SettingsDialogWithoutWindowTest, ShowsTheInitialStateAndTouchesNothing) {
    // Applying the sandbox and setting a test-only product key before the dialog is built lets the
    // final check see only what this dialog could have written.
    testing_support::TestSandbox sandbox;
    sandbox.ApplyToThisProcess();
    config::SetProductRegistryKey(u"Software\\Tarnwell\\SettingsDialogTest");

    CqxSettings dialog(nullptr, nullptr, nullptr);
    // DoModal blocks, so the checks against the live dialog run in this callback once it is shown;
    // seen() confirms afterwards that the callback ran.
    testing_support::WhenShown<CqxSettings> drive([](CqxSettings* d) {
        // Control returns a widget by id, and each cast assumes the widget type that id has.
        auto box = [d](int id) { return static_cast<QCheckBox*>(d->Control(id)); };
        auto edit = [d](int id) { return static_cast<QLineEdit*>(d->Control(id)); };
        auto spinner = [d](int id) { return static_cast<config::UpDownControl*>(d->Control(id)); };
        for (int id : {CqxSettings::kUploadCheck, CqxSettings::kDownloadCheck,
                       CqxSettings::kShutdownCheck, CqxSettings::kUserReportCheck}) {
            EXPECT_FALSE(box(id)->isChecked()) << id;
        }
        // The user report box starts out unchecked and also disabled.
        EXPECT_FALSE(box(CqxSettings::kUserReportCheck)->isEnabled());
        for (int id : {CqxSettings::kUploadEdit, CqxSettings::kDownloadEdit}) {
            EXPECT_EQ(edit(id)->text(), QStringLiteral("0")) << id;
        }
        for (int id : {CqxSettings::kUploadSpinner, CqxSettings::kDownloadSpinner}) {
            EXPECT_EQ(spinner(id)->lower(), 0) << id;
            EXPECT_EQ(spinner(id)->upper(), 4096) << id;
        }
        EXPECT_EQ(edit(CqxSettings::kUploadEdit)->maxLength(), 4);
        EXPECT_EQ(edit(CqxSettings::kDownloadEdit)->maxLength(), 6);

        // Restore keeps the dialog open, raises the spinner bounds to 9999 and 4000, and disables
        // the upload edit.
        QTest::mouseClick(d->Control(CqxSettings::kRestoreButton), Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(spinner(CqxSettings::kUploadSpinner)->upper(), 9999);
        EXPECT_EQ(spinner(CqxSettings::kDownloadSpinner)->upper(), 4000);
        EXPECT_FALSE(edit(CqxSettings::kUploadEdit)->isEnabled());

        // The click is placed at (8, 8) inside the box instead of its default centre point.
        QTest::mouseClick(box(CqxSettings::kShutdownCheck), Qt::LeftButton, {}, QPoint(8, 8));
        EXPECT_TRUE(box(CqxSettings::kShutdownCheck)->isChecked());
        // OK hides the dialog, and that ends DoModal.
        QTest::mouseClick(d->Control(CqxSettings::kOkButton), Qt::LeftButton);
        EXPECT_FALSE(d->isVisible());
    });
    dialog.DoModal();
    EXPECT_TRUE(drive.seen());
    // With no parent window, the dialog's icon stays null.
    EXPECT_TRUE(dialog.windowIcon().isNull()) << "no window to lend its icon";
    platform::RegistryKey key;
    // Open must fail on the product key, so neither Restore, the shutdown box nor OK wrote
    // anything.
    EXPECT_NE(platform::RegistryKey::Open(config::ProductRegistryKey(), &key),
              platform::kRegSuccess)
        << "nothing was stored";
}

}  // namespace
