/*
 * Runs a virtual X display for tests of the tray icon and windows. The constructor starts Xvfb on
 * a number derived from the process ID, then either trayer as a notification panel or openbox as a
 * window manager, with a second try on the next number. Every helper runs an X tool with Apply's
 * environment, which points at that display. Search turns xdotool output into window IDs and
 * rectangles, and the click and lookup helpers build on it. The destructor stops the processes in
 * reverse order of start.
 */
#include "tests/support/TrayDisplay.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <iterator>

#include <unistd.h>

namespace testing_support {

namespace {

const char* const kTools[] = {"Xvfb", "trayer", "xdotool"};
// The window-manager desktop also needs openbox and xprop, which it uses to see that openbox is
// running.
const char* const kWindowManagerTools[] = {"Xvfb", "trayer", "xdotool", "openbox", "xprop"};

// Nothing happens for a missing or finished process. Otherwise SIGTERM gets five seconds, then
// SIGKILL and five more.
void End(std::unique_ptr<QProcess>& process) {
    if (!process || process->state() == QProcess::NotRunning) {
        return;
    }
    process->terminate();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

}  // namespace

QStringList TrayDisplay::MissingTools(Desktop desktop) {
    QStringList missing;
    auto look = [&missing](const char* tool) {
        // Looks each tool up on PATH; the names not found are returned for the test to report.
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            missing << QString::fromLatin1(tool);
        }
    };
    if (desktop == Desktop::kTray) {
        std::for_each(std::begin(kTools), std::end(kTools), look);
    } else {
        std::for_each(std::begin(kWindowManagerTools), std::end(kWindowManagerTools), look);
    }
    return missing;
}

TrayDisplay::TrayDisplay(QSize screen, Desktop desktop) {
    // The display number is the test process's own. Xvfb finds a number
    // free by binding its abstract socket, which every test's network
    // namespace has anew, so left to choose, servers of tests running side by
    // side take the same number and remove each other's socket file in
    // /tmp/.X11-unix. A second try with another number and a new server.
    const int base = 1000 + static_cast<int>(::getpid() % 25000) * 2;
    for (int attempt = 0; attempt < 2 && !ready_; ++attempt) {
        // Everything from the failed try is stopped and the display name cleared before the next
        // server starts.
        if (attempt > 0) {
            End(tray_);
            End(windowManager_);
            End(xvfb_);
            display_.clear();
        }
        Start(screen, base + attempt, desktop);
    }
}

void TrayDisplay::Start(QSize screen, int number, Desktop desktop) {
    // Xvfb writes the display's number to the descriptor given once it
    // accepts clients.
    xvfb_ = std::make_unique<QProcess>();
    // Channels stay separate: stdout carries only the display number, and stderr is kept for the
    // error message.
    xvfb_->setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_->start(QStringLiteral("Xvfb"),
                 {QStringLiteral(":%1").arg(number), QStringLiteral("-displayfd"),
                  QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QByteArray written;
    // Generous: many tests start displays and programs at once on a loaded
    // machine, and a panel that is merely slow is no failure of the program.
    QDeadlineTimer deadline(30000);
    // Reads until a full line arrives, the deadline passes or Xvfb exits.
    while (!written.contains('\n') && !deadline.hasExpired() &&
           xvfb_->state() != QProcess::NotRunning) {
        xvfb_->waitForReadyRead(100);
        written += xvfb_->readAllStandardOutput();
    }
    if (!written.contains('\n')) {
        error_ = "Xvfb did not start: " + xvfb_->readAllStandardError().toStdString();
        End(xvfb_);
        return;
    }
    // For example "25690\n" becomes ":25690".
    display_ = QLatin1Char(':') + QString::fromLatin1(written.trimmed());
    if (desktop == Desktop::kWindowManager) {
        // The window manager gets what is left of the same 30-second deadline. The tray starts a
        // deadline of its own.
        ready_ = StartWindowManager(deadline);
        return;
    }
    ready_ = StartTray();
}

bool TrayDisplay::StartWindowManager(const QDeadlineTimer& deadline) {
    windowManager_ = std::make_unique<QProcess>();
    // Apply supplies display_, set just before, so openbox connects to this Xvfb.
    windowManager_->setProcessEnvironment(Apply(QProcessEnvironment::systemEnvironment()));
    windowManager_->setProcessChannelMode(QProcess::MergedChannels);
    windowManager_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // It runs once it names its check window on the root window.
    while (!deadline.hasExpired() && windowManager_->state() != QProcess::NotRunning) {
        QProcess xprop;
        xprop.setProcessEnvironment(Apply(QProcessEnvironment::systemEnvironment()));
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        // xprop prints "window id" only once the property is set. An exited openbox ends the loop.
        if (xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id")) {
            return true;
        }
        QThread::msleep(50);
    }
    // MergedChannels means readAll returns openbox's stdout and stderr together.
    error_ = "openbox did not start on " + display_.toStdString() + ": " +
             windowManager_->readAll().toStdString();
    return false;
}

bool TrayDisplay::StartTray() {
    QDeadlineTimer deadline(30000);
    tray_ = std::make_unique<QProcess>();
    tray_->setProcessEnvironment(Apply(QProcessEnvironment::systemEnvironment()));
    tray_->setProcessChannelMode(QProcess::MergedChannels);
    tray_->start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                  QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                  QStringLiteral("false"), QStringLiteral("--expand"), QStringLiteral("false")});
    // The panel shows once trayer holds the notification area's selection.
    while (!deadline.hasExpired() && tray_->state() != QProcess::NotRunning) {
        // Trayer's panel window has the class name "panel"; once it is visible the tray is taken
        // as up.
        if (!Search({QStringLiteral("--classname"), QStringLiteral("^panel$")}).empty()) {
            return true;
        }
        QThread::msleep(50);
    }
    error_ = "trayer did not start on " + display_.toStdString() + ": " +
             tray_->readAll().toStdString() +
             " (Xvfb: " + xvfb_->readAllStandardError().toStdString() + ")";
    return false;
}

TrayDisplay::~TrayDisplay() {
    // Clients stop before the server they are connected to.
    End(tray_);
    End(windowManager_);
    End(xvfb_);
}

QProcessEnvironment TrayDisplay::Apply(QProcessEnvironment env) const {
    env.insert(QStringLiteral("DISPLAY"), display_);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A session bus address that does not exist, so no child reaches the desktop's session bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/no-session-bus"));
    // Removed so programs started here cannot pick the host's Wayland session instead of DISPLAY.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

std::optional<QString> TrayDisplay::XdoTool(const QStringList& args) const {
    QProcess xdo;
    xdo.setProcessEnvironment(Apply(QProcessEnvironment::systemEnvironment()));
    xdo.start(QStringLiteral("xdotool"), args);
    // A hung tool is killed after ten seconds. The result is nullopt then, and also for a crash or
    // a nonzero exit.
    if (!xdo.waitForFinished(10000)) {
        xdo.kill();
        xdo.waitForFinished();
        return std::nullopt;
    }
    if (xdo.exitStatus() != QProcess::NormalExit || xdo.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(xdo.readAllStandardOutput());
}

std::vector<TrayDisplay::Window> TrayDisplay::Search(const QStringList& how) const {
    std::vector<Window> found;
    std::optional<QString> ids =
        XdoTool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + how);
    if (!ids) {
        return found;  // xdotool answers 1 when nothing matches
    }
    // xdotool prints one window ID per line.
    for (const QString& id : ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        std::optional<QString> shell =
            XdoTool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id.trimmed()});
        if (!shell) {
            continue;  // gone meanwhile
        }
        QRect r;
        for (const QString& line : shell->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // "--shell" prints lines such as "WIDTH=24". section takes the text after the first
            // '=', giving 24. Other keys such as WINDOW and SCREEN are ignored.
            const QString value = line.section(QLatin1Char('='), 1);
            if (line.startsWith(QLatin1String("X="))) {
                // moveLeft keeps the width and setWidth keeps the left edge, so the lines may come
                // in any order.
                r.moveLeft(value.toInt());
            } else if (line.startsWith(QLatin1String("Y="))) {
                r.moveTop(value.toInt());
            } else if (line.startsWith(QLatin1String("WIDTH="))) {
                r.setWidth(value.toInt());
            } else if (line.startsWith(QLatin1String("HEIGHT="))) {
                r.setHeight(value.toInt());
            }
        }
        found.push_back({id.trimmed(), r});
    }
    return found;
}

std::vector<TrayDisplay::Window> TrayDisplay::VisibleWindows(const QString& className) const {
    // Escaping and anchoring make the match exact: "a.b" matches only "a.b", not "axb" or "a.bc".
    return Search({QStringLiteral("--class"),
                   QLatin1Char('^') + QRegularExpression::escape(className) + QLatin1Char('$')});
}

std::vector<TrayDisplay::Window> TrayDisplay::VisibleWindowsTitled(const QString& title) const {
    return Search({QStringLiteral("--name"),
                   QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
}

bool TrayDisplay::Click(const Window& window, QPoint at, int button) const {
    // "--sync" waits until the pointer has arrived before clicking. The coordinates are relative
    // to the window, and `button` is the X button number.
    return XdoTool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                    QStringLiteral("--window"), window.id, QString::number(at.x()),
                    QString::number(at.y()), QStringLiteral("click"), QString::number(button)})
        .has_value();
}

bool TrayDisplay::DoubleClick(const Window& window, QPoint at) const {
    // Two clicks of button 1, 60 ms apart.
    return XdoTool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                    QStringLiteral("--window"), window.id, QString::number(at.x()),
                    QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"),
                    QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("60"),
                    QStringLiteral("1")})
        .has_value();
}

bool TrayDisplay::Key(const QString& key) const {
    // `key` is passed to xdotool's key command as given, e.g. "Return".
    return XdoTool({QStringLiteral("key"), key}).has_value();
}

QString TrayDisplay::WmState(const Window& window) const {
    QProcess xprop;
    xprop.setProcessEnvironment(Apply(QProcessEnvironment::systemEnvironment()));
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), window.id, QStringLiteral("WM_STATE")});
    // A hung xprop is killed after ten seconds and an empty state returned.
    if (!xprop.waitForFinished(10000)) {
        xprop.kill();
        xprop.waitForFinished();
        return {};
    }
    // "WM_STATE(WM_STATE):\n\t\twindow state: Iconic\n..."
    static const QRegularExpression state(QStringLiteral("window state: (\\w+)"));
    const QRegularExpressionMatch match =
        state.match(QString::fromUtf8(xprop.readAllStandardOutput()));
    // Returns the state word, e.g. "Iconic", or an empty string when the window has no WM_STATE.
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace testing_support
