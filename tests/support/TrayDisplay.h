#pragma once
// A private X display for tests that drive a tray icon with real input: Xvfb
// on a display number it picks itself, an XEmbed notification area (trayer)
// on it, and xdotool for the windows and the pointer (XTEST, so the server
// delivers the clicks as it would a user's). Both servers end, by their
// PIDs, when the object goes.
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
    // A screen of `screen` pixels (the default suits the tray tests).
    explicit TrayDisplay(QSize screen = QSize(1024, 768));
    ~TrayDisplay();
    TrayDisplay(const TrayDisplay&) = delete;
    TrayDisplay& operator=(const TrayDisplay&) = delete;

    // The programs it needs that this machine lacks; empty when none is missing.
    static QStringList MissingTools();

    // True once the notification area runs; otherwise error() says why.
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
    // Presses and releases `key` (an X key name such as "Escape").
    bool Key(const QString& key) const;

private:
    void Start(QSize screen, int number);
    std::optional<QString> XdoTool(const QStringList& args) const;
    std::vector<Window> Search(const QStringList& how) const;

    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> tray_;
    QString display_;
    bool ready_ = false;
    std::string error_;
};

}  // namespace testing_support
