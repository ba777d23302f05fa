#pragma once
// A private X display for tests that drive a tray icon with real input: Xvfb
// on a display number it picks itself, an XEmbed notification area (trayer)
// on it, and xdotool for the windows and the pointer (XTEST, so the server
// delivers the clicks as it would a user's). Or a desktop without a
// notification area: a window manager (openbox) alone, the area started
// later if the test wants one. Every server ends, by its PID, when the
// object goes.
#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class TrayDisplay {
public:
    enum class Desktop {
        kTray,           // a notification area, no window manager
        kWindowManager,  // a window manager without a notification area
    };
    // A screen of `screen` pixels (the default suits the tray tests).
    explicit TrayDisplay(QSize screen = QSize(1024, 768), Desktop desktop = Desktop::kTray);
    ~TrayDisplay();
    TrayDisplay(const TrayDisplay&) = delete;
    TrayDisplay& operator=(const TrayDisplay&) = delete;

    // The programs it needs that this machine lacks; empty when none is missing.
    static QStringList MissingTools(Desktop desktop = Desktop::kTray);

    // True once the notification area (or the window manager) runs;
    // otherwise error() says why.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    // `env` on this display with Qt's X11 platform and no session bus, so a
    // tray icon goes into the XEmbed notification area.
    QProcessEnvironment Apply(QProcessEnvironment env) const;

    struct Window {
        QString id;
        QRect geometry;  // on the screen
    };
    // The viewable windows whose WM_CLASS is `className`.
    std::vector<Window> VisibleWindows(const QString& className) const;
    // The viewable windows whose title is `title`.
    std::vector<Window> VisibleWindowsTitled(const QString& title) const;
    // Moves the pointer to `at` inside `window` and clicks `button` (1 left, 3 right).
    bool Click(const Window& window, QPoint at, int button) const;
    // Two clicks of the left button, as quick as a user's double click.
    bool DoubleClick(const Window& window, QPoint at) const;
    // Presses and releases `key` (an X key name such as "Escape", or a
    // combination such as "alt+F4").
    bool Key(const QString& key) const;
    // The window's WM_STATE as the window manager set it: "Normal",
    // "Iconic", "Withdrawn", or empty when it has none (never managed, or
    // withdrawn by a hide).
    QString WmState(const Window& window) const;
    // The notification area appears (trayer); true once its panel shows.
    bool StartTray();

private:
    void Start(QSize screen, int number, Desktop desktop);
    bool StartWindowManager(const QDeadlineTimer& deadline);
    std::optional<QString> XdoTool(const QStringList& args) const;
    std::vector<Window> Search(const QStringList& how) const;

    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> tray_;
    std::unique_ptr<QProcess> windowManager_;
    QString display_;
    bool ready_ = false;
    std::string error_;
};

}  // namespace testing_support
