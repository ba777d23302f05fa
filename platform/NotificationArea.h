#pragma once
// Whether the desktop shows our tray icon: an XEmbed notification area on
// X11, or a StatusNotifierItem host (KDE, GNOME with its extension) on the
// session bus, as Qt finds them. Many desktops have neither; a window that
// hides into the icon would then be lost.
#include <optional>

namespace platform {

// True when an icon shown now would be visible to the user.
bool NotificationAreaAvailable();

// Tests on a display without one: `available` is answered instead of asking
// the desktop; nothing restores the question.
void SetNotificationAreaForTest(std::optional<bool> available);

}  // namespace platform
