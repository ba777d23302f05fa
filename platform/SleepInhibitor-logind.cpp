#include <fcntl.h>
#include <unistd.h>

#include <QDBusUnixFileDescriptor>

#include "platform/LogindCall.h"
#include "platform/SleepInhibitor.h"

namespace platform {

SleepInhibitor::~SleepInhibitor() {
    Release();
}

bool SleepInhibitor::Acquire(const QString& who, const QString& why) {
    if (held()) {
        return true;
    }
    std::optional<QDBusMessage> reply = CallLogind(
        QStringLiteral("Inhibit"), {QStringLiteral("sleep"), who, why, QStringLiteral("block")});
    if (!reply || reply->arguments().isEmpty()) {
        return false;
    }
    auto lock = qvariant_cast<QDBusUnixFileDescriptor>(reply->arguments().constFirst());
    if (!lock.isValid()) {
        return false;
    }
    // The reply's descriptor closes with the message; the lock lives as long
    // as a copy of it stays open.
    fd_ = fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    return held();
}

void SleepInhibitor::Release() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace platform
