/*
 * Appends numbered lines to the exception log that the guard templates write to when they catch an
 * exception. The log's path follows the work directory, and one atomic counter numbers the lines
 * across threads.
 */
#include "engine/OperationGuard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/EngineOptions.h"

namespace reza {

namespace {
std::atomic<int> g_lines{0};
}

std::string ExceptionLogPath() {
    std::string dir = CurrentOptions().workDirectory;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = (tmp && *tmp) ? tmp : "/tmp";
    }
    if (dir.back() != '/')
        dir += '/';
    return dir + "dlbtlog.reza";
}

void WriteExceptionLine(const char* fun, int line) {
    std::FILE* f = std::fopen(ExceptionLogPath().c_str(), "a");
    if (f == nullptr)
        return;
    // The counter rises only after the file opens, so each stack number matches a line that was
    // actually attempted.
    const int stack = ++g_lines;
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer,
                  "EXCEPTION_ACCESS_VIOLATION occured!file=%s,fun=%s, line=%d, stack=%d\n", "REZA",
                  fun, line, stack);
    std::fputs(buffer, f);
    std::fflush(f);
    std::fclose(f);
}

int ExceptionLineCount() {
    return g_lines.load();
}

}  // namespace reza
