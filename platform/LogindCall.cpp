#include "platform/LogindCall.h"

#include <QDBusConnection>
#include <atomic>

namespace platform {

namespace {

QString SystemBusAddress() {
    // Read at every call (libdbus reads it only once per process), so a
    // test can point it at a private bus or at nothing.
    QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

}  // namespace

std::optional<QDBusMessage> CallLogind(const QString& method, const QList<QVariant>& arguments,
                                       int timeoutMs) {
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("downloader-logind-%1").arg(++serial);
    std::optional<QDBusMessage> answer;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(SystemBusAddress(), name);
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), method);
            call.setArguments(arguments);
            QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage) {
                answer = reply;
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

}  // namespace platform
