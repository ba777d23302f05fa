#pragma once
// Every engine operation runs under this guard: an exception thrown inside
// (the library's included) ends the operation with its zero result and one
// line in the exception log, instead of crossing into the application.
#include <string>
#include <utility>

namespace reza {

// Appends the exception line for operation `fun` at guard line `line` to
// "dlbtlog.reza" in the work directory. Best effort: a file that does not
// open is skipped and not counted.
void WriteExceptionLine(const char* fun, int line);
// Lines written by this process so far.
int ExceptionLineCount();
// The exception log's path.
std::string ExceptionLogPath();

template <class Result, class Body>
Result Guarded(const char* fun, int line, Result zero, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        WriteExceptionLine(fun, line);
        return zero;
    }
}

template <class Body>
void GuardedVoid(const char* fun, int line, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        WriteExceptionLine(fun, line);
    }
}

}  // namespace reza
