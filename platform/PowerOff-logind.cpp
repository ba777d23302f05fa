#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include "platform/LogindCall.h"
#include "platform/PowerOff.h"

namespace platform {

namespace {

QMutex g_powerOffMutex;
PowerOffHandler g_powerOffHandler;

bool RecordedThroughEnvironment() {
    const QString record = qEnvironmentVariable("DOWNLOADER_POWEROFF_RECORD");
    if (record.isEmpty()) {
        return false;
    }
    QFile file(record);
    if (file.open(QIODevice::Append | QIODevice::Text)) {
        file.write("PowerOff\n");
    }
    return true;
}

}  // namespace

void PowerOffComputer() {
    PowerOffHandler handler;
    {
        QMutexLocker lock(&g_powerOffMutex);
        handler = g_powerOffHandler;
    }
    if (handler) {
        handler();
        return;
    }
    if (RecordedThroughEnvironment()) {
        return;
    }
    // CanPowerOff stands for the privilege check: only a plain "yes" lets
    // us go on; "challenge" would ask for a password nobody is there to give.
    std::optional<QDBusMessage> may = CallLogind(QStringLiteral("CanPowerOff"), {});
    if (!may || may->arguments().isEmpty() ||
        may->arguments().constFirst().toString() != QLatin1String("yes")) {
        return;
    }
    CallLogind(QStringLiteral("PowerOff"), {QVariant(false)});
}

void SetPowerOffHandler(PowerOffHandler handler) {
    QMutexLocker lock(&g_powerOffMutex);
    g_powerOffHandler = std::move(handler);
}

}  // namespace platform
