#pragma once
// Ending the own process.

namespace platform {

// Ends the process at once with `code`: the standard streams are flushed,
// but no exit handler and no static destructor runs, so a thread that still
// works never meets torn-down libraries.
[[noreturn]] void EndProcess(int code);

}  // namespace platform
