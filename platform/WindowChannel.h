#pragma once
// Lets a second start of the program bring the running instance's window
// forward. The running instance publishes a 32-bit handle for its window
// (stored in the registry as "MainFrm"); another process uses the handle to
// ask for the window to be shown and raised.
#include <QObject>
#include <cstdint>
#include <memory>

class QLocalServer;
class QWidget;

namespace platform {

class WindowChannel : public QObject {
    Q_OBJECT
public:
    // Starts listening for `window`. handle() is nonzero when it listens.
    explicit WindowChannel(QWidget* window);
    ~WindowChannel() override;

    std::uint32_t handle() const { return handle_; }

    // Shows `window` in its normal state, raises it and gives the foreground
    // to its last active pop-up (an open dialog) or to the window itself.
    static void ShowAndRaise(QWidget* window);

Q_SIGNALS:
    // Emitted after a show request was carried out.
    void showRequested();

private:
    void OnConnection();

    QWidget* window_;
    QLocalServer* server_;
    std::uint32_t handle_ = 0;
};

// Asks the window behind `handle` to show itself. False when nobody answers
// (a stale handle from an earlier run); waits at most `timeoutMs`.
bool RequestShowWindow(std::uint32_t handle, int timeoutMs = 3000);

// The local socket that stands for `handle`.
QString WindowChannelName(std::uint32_t handle);

}  // namespace platform
