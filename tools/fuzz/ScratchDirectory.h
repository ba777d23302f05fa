#pragma once
// A fresh directory of the harness's own under the temporary directory,
// removed when the process ends normally.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzCheck.h"

inline const std::string& ScratchDirectory() {
    // Never destroyed: the removal at exit still needs it.
    static const std::string* const path = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* made = new std::string(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                                     "/fuzz-scratch-XXXXXX");
        FUZZ_CHECK(::mkdtemp(made->data()) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDirectory(), ignored);
        });
        return made;
    }();
    return *path;
}
