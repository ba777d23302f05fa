#pragma once
// One method call to systemd-logind's manager object on the system bus, on a
// private connection opened for the call and closed after it.
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

namespace platform {

// The reply to org.freedesktop.login1.Manager.`method`(`arguments`), or
// nothing when the bus cannot be reached, logind does not answer within
// `timeoutMs` or answers with an error. The system bus is the one named by
// DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket.
std::optional<QDBusMessage> CallLogind(const QString& method, const QList<QVariant>& arguments,
                                       int timeoutMs = 5000);

}  // namespace platform
