/*
 * Flushes all C output streams, then ends through _exit, skipping exit handlers.
 */
#include "platform/ProcessExit.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

void EndProcess(int code) {
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace platform
