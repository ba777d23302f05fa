#pragma once
// A named, process-wide lock that tells whether another process holds the
// same name: the single-instance test.
#include <string>

namespace platform {

enum class NamedLockResult {
    kCreated,        // this process now holds the name
    kAlreadyExists,  // another process holds it
    kFailed,         // the lock could not be made; callers go on as if alone
};

// Takes the lock named `name` and keeps it until the process ends (also when
// the result is kAlreadyExists nothing is held). The name is used unchanged,
// apart from "/" which cannot be part of a file name.
NamedLockResult CreateNamedLock(const std::string& name);

// The lock file that stands for `name`.
std::string NamedLockPath(const std::string& name);

}  // namespace platform
