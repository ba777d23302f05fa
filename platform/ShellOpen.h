#pragma once
// The shell's "open" verb: a web address goes to the user's browser, a file
// to the program associated with it. Every such request goes through
// ShellOpen, so that a test can record it instead of starting a browser.
#include <QString>
#include <functional>

namespace platform {

using ShellOpenHandler = std::function<bool(const QString& target)>;

// Asks the desktop to open `target` (an absolute URL; a plain path is taken
// as a local file). True when the desktop accepted the request; callers that
// must not care simply ignore the answer.
bool ShellOpen(const QString& target);

// Replaces the desktop with `handler` (tests); an empty handler restores it.
void SetShellOpenHandler(ShellOpenHandler handler);

}  // namespace platform
