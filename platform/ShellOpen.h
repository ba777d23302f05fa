#pragma once
// The shell's "open" verb: a web address goes to the user's browser, a file
// to the program associated with it. Every such request goes through
// ShellOpen, so that a test can record it instead of starting a browser.
// A request that fails never fails silently: the failure handler hears of
// it (the main window shows the target and logs the reason).
#include <QString>
#include <functional>

namespace platform {

using ShellOpenHandler = std::function<bool(const QString& target)>;
using ShellOpenFailureHandler = std::function<void(const QString& target, const QString& reason)>;

// Asks the desktop to open `target` (an absolute URL; a plain path is taken
// as a local file) through xdg-open, on the calling thread, which must run
// an event loop. False when the opener could not be started (none is
// installed); the failure handler is then called before this returns. When
// the opener starts but reports a failure later (nothing associated with
// the file or address), the failure handler is called then.
bool ShellOpen(const QString& target);

// Replaces the desktop with `handler` (tests); an empty handler restores it.
// A handler's false counts as a failure with the reason "refused".
void SetShellOpenHandler(ShellOpenHandler handler);

// Who hears of failures; without one they go to standard error.
void SetShellOpenFailureHandler(ShellOpenFailureHandler handler);

}  // namespace platform
