#include "platform/NotificationArea.h"

#include <QSystemTrayIcon>
#include <atomic>

namespace platform {

namespace {

// -1: ask the desktop; 0 or 1: a test's answer.
std::atomic<int> g_override{-1};

}  // namespace

bool NotificationAreaAvailable() {
    const int answer = g_override.load();
    if (answer >= 0) {
        return answer == 1;
    }
    // On X11 this looks up the owner of the tray selection each time, so an
    // area that appears or goes away later is seen on the next call.
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetNotificationAreaForTest(std::optional<bool> available) {
    g_override = available ? (*available ? 1 : 0) : -1;
}

}  // namespace platform
