/*
 * Resolves per-user directories on POSIX from XDG variables and the home directory, and builds a
 * private per-user temporary directory. TempDirectory prefers $TMPDIR, read at each call;
 * otherwise it uses a fallback chosen once per process by UserTempDirectoryIn("/tmp"). That
 * fallback tries a fixed per-uid name through EnsurePrivateDirectory and, when it is refused, a
 * fresh mkdtemp directory. CheckPrivateDirectory classifies what stands at a path with lstat, and
 * DirectoryCheckText turns that result into the recorded refusal text.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// Returns `fallback` both when the variable is unset and when it is set but empty.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : fallback;
}

// HOME wins even over the password database; getpwuid is consulted only when HOME is unset or
// empty, and "/tmp" is used when neither yields a directory.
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

// A lone "/" survives: "/a//" becomes "/a" and "///" becomes "/".
std::string StripTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s;
}

// The root stays "/" rather than "//"; "/tmp" and "/tmp///" both become "/tmp/".
std::string WithTrailingSlash(std::string dir) {
    dir = StripTrailingSlash(std::move(dir));
    if (dir != "/") {
        dir += '/';
    }
    return dir;
}

struct FallbackTempDirectory {
    std::string path;
    std::string refusal;
};

const FallbackTempDirectory& ChooseFallbackTempDirectory() {
    // Once per process: a fresh fallback directory must be the same for every caller.
    static const FallbackTempDirectory chosen = [] {
        FallbackTempDirectory c;
        // `refusal` stays empty when the fixed directory was accepted, since UserTempDirectoryIn
        // writes it only on refusal.
        c.path = UserTempDirectoryIn("/tmp", &c.refusal);
        return c;
    }();
    return chosen;
}

// $TMPDIR as it is now, read on every call: a later change is followed.
const char* TmpdirVariable() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : nullptr;
}

}  // namespace

// The fallback, which may create a directory in /tmp, is built the first time a call finds $TMPDIR
// unset.
std::string TempDirectory() {
    if (const char* tmpdir = TmpdirVariable()) {
        return WithTrailingSlash(tmpdir);
    }
    return ChooseFallbackTempDirectory().path;
}

// Empty while $TMPDIR is set, even when an earlier call already refused the fixed directory;
// otherwise this also builds the fallback on first use.
std::string TempDirectoryRefusal() {
    return TmpdirVariable() != nullptr ? std::string() : ChooseFallbackTempDirectory().refusal;
}

// lstat rather than stat, so a symbolic link is reported as kLink instead of being judged by its
// target; the checks run in order and the first failing one is reported, with ownership compared
// against the effective uid.
DirectoryCheck CheckPrivateDirectory(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? DirectoryCheck::kMissing : DirectoryCheck::kUnreadable;
    }
    if (S_ISLNK(st.st_mode)) {
        return DirectoryCheck::kLink;
    }
    if (!S_ISDIR(st.st_mode)) {
        return DirectoryCheck::kNotDirectory;
    }
    if (st.st_uid != geteuid()) {
        return DirectoryCheck::kForeignOwner;
    }
    // Only the write bits count, so a mode such as 0755 still passes as private.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return DirectoryCheck::kOpenMode;
    }
    return DirectoryCheck::kPrivate;
}

const char* DirectoryCheckText(DirectoryCheck check) {
    switch (check) {
        case DirectoryCheck::kPrivate:
            return "private";
        case DirectoryCheck::kMissing:
            return "missing";
        case DirectoryCheck::kLink:
            return "symbolic link";
        case DirectoryCheck::kNotDirectory:
            return "not a directory";
        case DirectoryCheck::kForeignOwner:
            return "owned by another user";
        case DirectoryCheck::kOpenMode:
            return "writable by others";
        case DirectoryCheck::kUnreadable:
            return "unreadable";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

bool EnsurePrivateDirectory(const std::string& path, DirectoryCheck* check) {
    // mkdir never follows a link and fails on anything already there, so
    // what is checked afterwards is what another user may have put there.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        // mkdir failed for another reason than EEXIST; the check records what lstat sees now, and
        // the result is false whatever it finds.
        if (check != nullptr) {
            *check = CheckPrivateDirectory(path);
        }
        return false;
    }
    // Reached after a fresh mkdir and on EEXIST alike: an existing entry is accepted only when it
    // passes every check.
    const DirectoryCheck found = CheckPrivateDirectory(path);
    if (check != nullptr) {
        *check = found;
    }
    return found == DirectoryCheck::kPrivate;
}

// "/tmp/x/" gives the pattern "/tmp/x-XXXXXX"; mkdtemp rewrites the six X's in place, so the
// pattern is copied into a writable, terminated buffer.
std::string MakeFreshPrivateDirectory(const std::string& prefix) {
    std::string pattern = StripTrailingSlash(prefix) + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        return {};
    }
    return buf.data();
}

std::string UserTempDirectoryIn(const std::string& sharedDirectory, std::string* refusal) {
    // For uid 1000 and "/tmp", this is "/tmp/ReVudovizazo-1000".
    const std::string wanted =
        WithTrailingSlash(sharedDirectory) + "ReVudovizazo-" + std::to_string(geteuid());
    // Overwritten by EnsurePrivateDirectory whenever it returns false, so the refusal text never
    // shows this initial value.
    DirectoryCheck check = DirectoryCheck::kPrivate;
    if (EnsurePrivateDirectory(wanted, &check)) {
        return wanted + "/";
    }
    if (refusal != nullptr) {
        *refusal = wanted + ": " + DirectoryCheckText(check);
    }
    std::string fresh = MakeFreshPrivateDirectory(wanted);
    // Nothing private could be made at all: the shared directory itself, as before.
    return fresh.empty() ? WithTrailingSlash(sharedDirectory) : fresh + "/";
}

std::string ModuleFilePath() {
    std::vector<char> buf(4096);
    // readlink does not terminate its output, so the returned length bounds the string; empty when
    // readlink fails.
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

// Unlike its siblings, this has no home-directory fallback; falling back to TempDirectory may
// create the per-user temporary directory.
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
    // Each prefix ending before a '/' is created, then the whole path: "/a/b" tries "/a", then
    // "/a/b"; starting at 1 skips the empty prefix of an absolute path, and existing parts keep
    // their modes.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            // EEXIST also comes back for an existing file, so success is decided only by the final
            // stat, which follows links.
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
