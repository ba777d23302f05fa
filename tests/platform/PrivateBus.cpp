/*
 * Runs a private dbus-daemon, and optionally a fake logind, as child processes for tests. The
 * constructor writes a bus configuration into the given directory, starts the daemon and waits for
 * its socket. StartFakeLogind then connects the fake logind to that bus address. The destructor
 * kills logind first and the daemon second. Helper gives each child appended log files and a
 * parent-death signal, and Stop kills a child that is still running.
 */
#include "tests/platform/PrivateBus.h"

#include <signal.h>
#include <sys/prctl.h>

#include <filesystem>

#include "tests/support/TestSandbox.h"

namespace testing_support {

namespace {

// A helper that ends with the test, even when the test crashes, and writes
// its messages to `log` rather than to the test's output.
std::unique_ptr<QProcess> Helper(const std::string& log) {
    auto process = std::make_unique<QProcess>();
    process->setStandardOutputFile(QString::fromStdString(log), QIODevice::Append);
    process->setStandardErrorFile(QString::fromStdString(log), QIODevice::Append);
    // This runs in the child before exec, so the kernel sends the child SIGKILL when the test
    // process dies.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    return process;
}

// A null pointer or an already finished process is left alone. The wait gives up after 5 seconds.
void Stop(std::unique_ptr<QProcess>& process) {
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

}  // namespace

PrivateBus::PrivateBus(const std::string& directory) {
    const std::string socket = directory + "/bus";
    const std::string config = directory + "/bus.conf";
    address_ = "unix:path=" + socket;
    // No service directories: nothing is started on demand, so a name that
    // nobody owns stays unanswered.
    WriteFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
              "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>" +
                  address_ +
                  "</listen><auth>EXTERNAL</auth>"
                  "<policy context=\"default\"><allow send_destination=\"*\"/>"
                  "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
    daemon_ = Helper(directory + "/bus.log");
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                    QStringLiteral("--config-file=") + QString::fromStdString(config)});
    // A started process is not enough, because clients can connect only once the socket file
    // exists. On failure the daemon is killed, so running() reports false.
    if (!daemon_->waitForStarted(10000) ||
        !WaitFor([&socket] { return std::filesystem::exists(socket); })) {
        Stop(daemon_);
    }
}

PrivateBus::~PrivateBus() {
    // logind is stopped before the bus it is connected to.
    Stop(logind_);
    Stop(daemon_);
}

bool PrivateBus::running() const {
    return daemon_ && daemon_->state() == QProcess::Running;
}

bool PrivateBus::StartFakeLogind(const std::string& logFile, const std::string& canPowerOff) {
    logind_ = Helper(logFile + ".out");
    logind_->start(BuildBinary("fake_logind"),
                   {QString::fromStdString(address_), QString::fromStdString(logFile),
                    QString::fromStdString(canPowerOff)});
    // Readiness is the "ready" line that the fake logind writes to its log. A logind that has
    // exited never satisfies the predicate.
    return logind_->waitForStarted(10000) && WaitFor([this, &logFile] {
               return logind_->state() == QProcess::Running &&
                      ReadFile(logFile).find("ready\n") != std::string::npos;
           });
}

}  // namespace testing_support
