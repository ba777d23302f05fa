#pragma once
// A private directory tree for one test, removed afterwards, plus helpers to
// run the program's own binaries inside it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class TestSandbox {
public:
    TestSandbox();
    ~TestSandbox();
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    const std::string& root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    // Environment in which the program keeps everything inside the sandbox:
    // temporary, configuration, data and runtime directories, offscreen windows,
    // and no system bus.
    QProcessEnvironment Environment() const;
    // Points this process's own environment at the sandbox (restored afterwards).
    void ApplyToThisProcess();
    // The system bus address both of them set: a socket that does not exist.
    std::string NoSystemBus() const;
    // A file path below `relative` exactly `length` characters long, its
    // directories resolved (as the kernel names a running program's file)
    // and made, the file's name beginning with `name`. The file is not made.
    std::string PathOfLength(const std::string& relative, const std::string& name,
                             std::size_t length) const;

private:
    std::string root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Polls `predicate` until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Full path of one of the build's binaries (given to tests through the environment).
QString BuildBinary(const char* name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

}  // namespace testing_support
