#pragma once
// A private message bus (dbus-daemon) on a socket in a test's directory, and
// the fake logind that serves on it. Both end with the object.
#include <QProcess>
#include <memory>
#include <string>

namespace testing_support {

class PrivateBus {
public:
    // Starts the bus with its socket and configuration in `directory`.
    explicit PrivateBus(const std::string& directory);
    ~PrivateBus();

    bool running() const;
    // The address to put into DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    // Starts the fake logind on this bus, logging to `logFile` and answering
    // CanPowerOff with `canPowerOff`; true once it owns its name.
    bool StartFakeLogind(const std::string& logFile, const std::string& canPowerOff = "na");

private:
    std::string address_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> logind_;
};

}  // namespace testing_support
