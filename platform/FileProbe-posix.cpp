/*
 * Both checks combine stat for the kind of file with access for the permission; an empty path or a
 * failed stat gives false.
 */
#include "platform/FileProbe.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

bool IsWritableDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace platform
