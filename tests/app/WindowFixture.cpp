/*
 * Runs the real download window inside a per-test sandbox and gives tests helpers for pop-up menus
 * and the stored save directory. SetUp points the registry key, log directory, notification area
 * and message boxes at the sandbox. It then publishes a signed information file under www/, starts
 * a loopback HTTP server over that directory, and builds the window aimed at that server. Tests
 * call StartWindow when they need the window initialised and ready. TearDown destroys the window
 * before it removes the message-box handler and the notification override that SetUp installed.
 */
#include "tests/app/WindowFixture.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "config/StartupSettings.h"
#include "platform/MessageBox.h"
#include "platform/NotificationArea.h"
#include "tests/support/ReleaseSigner.h"
#include "platform/RegistryStore.h"

namespace app_testing {

namespace {

// Registry key for every value the window stores in these tests; StoredSaveDirectory and
// ForgetSaveDirectory read and change the same key.
constexpr const char16_t* kProductKey = u"Software\\Tarnwell\\WindowTest";

// Runs `action`; the first pop-up menu that shows meanwhile is handed to
// `onMenu` (or nothing, after about two seconds without one).
void WithPopupMenu(const std::function<void()>& action, const std::function<void(QMenu*)>& onMenu) {
    // The timer only fires while `action` runs an event loop, as a menu's own exec does. Once
    // `action` returns, this local timer is destroyed, so a menu that shows later is never seen.
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // 200 polls at 10 ms give the roughly two-second limit.
        if (menu == nullptr && ++tries < 200) {
            return;
        }
        // Stopped before `onMenu` runs, so the callback runs at most once even if events are
        // processed while it works.
        poll.stop();
        if (menu != nullptr) {
            onMenu(menu);
        }
    });
    poll.start(10);
    action();
}

}  // namespace

QStringList PopupMenuEntries(const std::function<void()>& action) {
    QStringList entries;
    WithPopupMenu(action, [&entries](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
        // Closing the menu ends its exec, which lets `action` return.
        menu->close();
    });
    return entries;
}

void ClickPopupMenuEntry(const std::function<void()>& action, const QString& text) {
    WithPopupMenu(action, [&text](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->text() == text) {
                // Clicks the centre of the entry's rectangle; triggering the entry closes the
                // menu, so no close is needed here.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        }
        // A missing entry is reported, and the menu is still closed so that `action` can return.
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        menu->close();
    });
}

void WindowFixture::SetUp() {
    // Applied first, so the key, the log path and the www directory below all resolve inside the
    // sandbox.
    sandbox_.ApplyToThisProcess();
    config::SetProductRegistryKey(kProductKey);
    config::SetLogDirectory(sandbox_.Path("tmp/NURADownloader"));
    std::filesystem::create_directories(sandbox_.Path("tmp/NURADownloader"));
    // The offscreen platform has no notification area; these windows are
    // tried as on a desktop with one, unless a test says otherwise.
    platform::SetNotificationAreaForTest(true);
    // Every box is recorded in boxes_, and the box returns answer_; a test sets answer_ before the
    // box appears to choose its button.
    platform::SetMessageBoxHandler([this](const QString& text, const QString& caption, unsigned) {
        boxes_.push_back({caption, text});
        return answer_;
    });
    // The information-file step fetches from our server on loopback.
    std::filesystem::create_directories(sandbox_.Path("www"));
    // A default information file exists before the server starts, so a test that never publishes
    // its own still has one to fetch.
    PublishInformation("FileCount=1;\nCurUrl=a;\nTorrentUrl=b;\n");
    server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
    window_ = std::make_unique<TestWindow>();
    // Needs server_ to exist already, because the source URL comes from it.
    UseTestRelease(*window_);
    app::StartOptions options;
    options.updateFailed = true;  // prepares at once: start and browse usable
    window_->SetStartOptions(options);
}

void WindowFixture::StartWindow() {
    // A failed ASSERT here returns only from StartWindow; the calling test goes on unless it
    // checks HasFatalFailure.
    ASSERT_TRUE(window_->OnInitDialog());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // An enabled start button is the sign that preparation has finished; the wait gives up after
    // 30 seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [this]() { return window_->Control(CDemo_QxDownloadDlg::kStartButton)->isEnabled(); },
        30000));
}

void WindowFixture::PublishInformation(const std::string& text,
                                       const std::vector<std::string>& archives) {
    testing_support::ReleaseListOptions options;
    for (const std::string& archive : archives) {
        // Archive names are relative to www/ in the sandbox, the directory the server serves.
        options.files.push_back(sandbox_.Path("www/" + archive));
    }
    testing_support::PublishSignedInfo(testing_support::TestReleaseKey(),
                                       sandbox_.Path("www/DownloaderInfo.txt"), text, options);
}

void WindowFixture::UseTestRelease(TestWindow& window) {
    // Gives the server's URL for the information file and the test key's public key in base64.
    window.SetInformationSource(server_->Url("/DownloaderInfo.txt"),
                                {1, std::chrono::milliseconds(0)},
                                testing_support::TestReleaseKey().PublicKeyBase64());
}

std::optional<std::u16string> WindowFixture::StoredSaveDirectory() {
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(kProductKey, &key) != platform::kRegSuccess) {
        return std::nullopt;
    }
    std::uint32_t type = platform::kRegNone;
    std::uint32_t size = 0;
    // The first query passes no buffer, so it only returns the byte size; a value that is missing
    // or is not a string gives nullopt.
    if (key.QueryValue(u"DownPath", &type, nullptr, &size) != platform::kRegSuccess ||
        type != platform::kRegSz) {
        return std::nullopt;
    }
    // The byte size is halved to get UTF-16 units, so 20 bytes give 10 characters. Any stored
    // terminator stays in the returned string.
    std::u16string value(size / sizeof(char16_t), u'\0');
    if (key.QueryValue(u"DownPath", &type, value.data(), &size) != platform::kRegSuccess) {
        return std::nullopt;
    }
    return value;
}

void WindowFixture::ForgetSaveDirectory() {
    platform::RegistryKey key;
    if (platform::RegistryKey::Open(kProductKey, &key) == platform::kRegSuccess) {
        // The result is ignored; a value that is already missing leaves the key as it was.
        key.DeleteValue(u"DownPath");
    }
}

void WindowFixture::TearDown() {
    // The window is destroyed while the recording handler and notification override are still in
    // place; both are cleared afterwards for the next test.
    window_.reset();
    platform::SetMessageBoxHandler({});
    platform::SetNotificationAreaForTest(std::nullopt);
}

}  // namespace app_testing
