#pragma once
// Powering the computer off at the end of a download, through systemd-logind.
// Tests replace the call with a recorder; no test ever reaches logind.
#include <functional>

namespace platform {

// Asks logind whether this user may power off (CanPowerOff answers "yes")
// and, when so, powers off without asking (PowerOff, not interactive). When
// the user may not, or no logind answers, nothing happens; failures are
// silent. Blocks for at most a few seconds. Any thread.
//
// When the environment variable DOWNLOADER_POWEROFF_RECORD names a file, the
// call only appends the line "PowerOff" to it: a test running the whole
// program as a process uses it.
void PowerOffComputer();

using PowerOffHandler = std::function<void()>;

// Replaces the power-off with `handler` (tests); an empty handler restores it.
void SetPowerOffHandler(PowerOffHandler handler);

}  // namespace platform
