#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/tmp";
}

std::string StripTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

}  // namespace

std::string TempDirectory() {
    std::string dir = StripTrailingSlash(EnvOr("TMPDIR", "/tmp"));
    if (dir != "/") {
        dir += '/';
    }
    return dir;
}

std::string ModuleFilePath() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) {
        return {};
    }
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string ConfigDirectory() {
    return StripTrailingSlash(EnvOr("XDG_CONFIG_HOME", HomeDirectory() + "/.config"));
}

std::string DataDirectory() {
    return StripTrailingSlash(EnvOr("XDG_DATA_HOME", HomeDirectory() + "/.local/share"));
}

std::string RuntimeDirectory() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    if (v != nullptr && *v != '\0') {
        return StripTrailingSlash(v);
    }
    return StripTrailingSlash(TempDirectory());
}

std::string DownloadDirectory() {
    return StripTrailingSlash(EnvOr("XDG_DOWNLOAD_DIR", HomeDirectory() + "/Downloads"));
}

bool MakeDirectories(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
