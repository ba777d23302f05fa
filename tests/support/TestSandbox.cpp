/*
 * Gives one test a temporary directory tree and points the environment into it. The constructor
 * creates the root and one subdirectory per redirected variable. Environment builds that
 * environment for child processes, and ApplyToThisProcess sets it in this process while saving the
 * previous values for the destructor to restore. Free functions cover polling, build-binary paths
 * and whole-file reads and writes.
 */
#include "tests/support/TestSandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {
const char* const kSandboxVariables[] = {"TMPDIR",          "XDG_CONFIG_HOME",  "XDG_DATA_HOME",
                                         "XDG_RUNTIME_DIR", "XDG_DOWNLOAD_DIR", "HOME"};

// Anything not named here, which leaves HOME, maps to "home", so the download directory sits
// inside it.
std::string SubdirFor(const char* var) {
    std::string v(var);
    if (v == "TMPDIR")
        return "tmp";
    if (v == "XDG_CONFIG_HOME")
        return "config";
    if (v == "XDG_DATA_HOME")
        return "data";
    if (v == "XDG_RUNTIME_DIR")
        return "run";
    if (v == "XDG_DOWNLOAD_DIR")
        return "home/Downloads";
    return "home";
}

// No sandboxed test reaches the machine's system bus, so none can reach
// logind (power-off, inhibitors) even by mistake.
constexpr const char* kSystemBusVariable = "DBUS_SYSTEM_BUS_ADDRESS";
}  // namespace

TestSandbox::TestSandbox() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer ending in NUL.
    std::string base = std::filesystem::temp_directory_path().string() + "/revudo-test-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    root_ = buf.data();
    for (const char* var : kSandboxVariables) {
        std::filesystem::create_directories(Path(SubdirFor(var)));
    }
    // Sets the mode to exactly 0700, which the XDG base directory specification requires of the
    // runtime directory.
    std::filesystem::permissions(Path("run"), std::filesystem::perms::owner_all);
}

TestSandbox::~TestSandbox() {
    // Restoring in reverse order lets the first saved value win. If ApplyToThisProcess ran twice,
    // the second save holds sandbox paths and the first holds the real ones, which are applied
    // last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
    std::error_code ec;
    // Removal errors are ignored.
    std::filesystem::remove_all(root_, ec);
}

QProcessEnvironment TestSandbox::Environment() const {
    // Starts from the full system environment, so PATH and the rest stay as they were, and
    // overrides only the sandbox entries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : kSandboxVariables) {
        env.insert(QString::fromLatin1(var), QString::fromStdString(Path(SubdirFor(var))));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QString::fromLatin1(kSystemBusVariable), QString::fromStdString(NoSystemBus()));
    return env;
}

void TestSandbox::ApplyToThisProcess() {
    for (const char* var : kSandboxVariables) {
        const char* old = getenv(var);
        // A variable that was unset is saved as nullopt, so the destructor unsets it again.
        saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(var, Path(SubdirFor(var)).c_str(), 1);
    }
    const char* bus = getenv(kSystemBusVariable);
    saved_.emplace_back(kSystemBusVariable, bus ? std::optional<std::string>(bus) : std::nullopt);
    setenv(kSystemBusVariable, NoSystemBus().c_str(), 1);
}

std::string TestSandbox::NoSystemBus() const {
    // Nothing creates this socket, so any connection to the system bus fails.
    return "unix:path=" + Path("run/no-system-bus");
}

std::string TestSandbox::PathOfLength(const std::string& relative, const std::string& name,
                                      std::size_t length) const {
    // Example: a 28-character directory, name "f" and length 400. The loop adds two 151-character
    // levels (28 → 179 → 330), since 330 + 1 + 1 + 150 is not below 400. The result pads with 400
    // − 332 = 68 'x'. The last component never exceeds name plus 150 characters.
    constexpr std::size_t kDirectoryName = 150;  // well below a name's 255 bytes
    std::filesystem::create_directories(Path(relative));
    // Canonical resolves symlinks in the temporary directory, so the length counted is the one the
    // kernel reports.
    std::string directory = std::filesystem::canonical(Path(relative)).string();
    while (directory.size() + 1 + name.size() + kDirectoryName < length) {
        directory += "/" + std::string(kDirectoryName, 'd');
    }
    std::filesystem::create_directories(directory);
    // Only when the starting directory is already too long.
    if (directory.size() + 1 + name.size() > length) {
        ADD_FAILURE() << "no path of " << length << " characters below " << directory;
        return directory + "/" + name;
    }
    return directory + "/" + name + std::string(length - directory.size() - 1 - name.size(), 'x');
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is checked before the deadline, so it runs at least once even with a zero
    // timeout.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Pumps Qt events when an application object exists, so signals and process output the
        // predicate depends on get delivered.
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::processEvents();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QString BuildBinary(const char* name) {
    // An unset variable gives "/name".
    QString dir = qEnvironmentVariable("DOWNLOADER_BUILD_BIN");
    return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

}  // namespace testing_support
