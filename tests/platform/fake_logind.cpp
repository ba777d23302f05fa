// A stand-in for systemd-logind's manager object on a private test bus. It
// hands out inhibitor locks as real descriptors and appends to a log file
// what it was asked and when a lock was given back. Asked whether the caller
// may power off, it gives the answer it was started with ("na" by default);
// asked to power off, it only writes the request to its log.
//
// Usage: fake_logind BUS_ADDRESS LOG_FILE [CAN_POWER_OFF_ANSWER]
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QSocketNotifier>

namespace {

class Manager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    Manager(QString log, QString canPowerOff)
        : log_(std::move(log)), canPowerOff_(std::move(canPowerOff)) {}

    void Log(const QString& line) {
        QFile file(log_);
        if (file.open(QIODevice::Append)) {
            file.write((line + QLatin1Char('\n')).toUtf8());
        }
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        Log(QStringLiteral("Inhibit %1|%2|%3|%4").arg(what, who, why, mode));
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return {};
        }
        // The lock is held while any copy of the write end stays open.
        auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [this, watch, fd = ends[0]]() {
            char byte;
            if (read(fd, &byte, 1) <= 0) {
                watch->setEnabled(false);
                close(fd);
                watch->deleteLater();
                Log(QStringLiteral("released"));
            }
        });
        QDBusUnixFileDescriptor lock(ends[1]);  // keeps its own copy
        close(ends[1]);
        return lock;
    }

    QString CanPowerOff() {
        Log(QStringLiteral("CanPowerOff"));
        return canPowerOff_;
    }

    void PowerOff(bool interactive) {
        Log(QStringLiteral("PowerOff %1")
                .arg(interactive ? QStringLiteral("interactive")
                                 : QStringLiteral("not interactive")));
    }

private:
    QString log_;
    QString canPowerOff_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3 && argc != 4) {
        return 2;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake"));
    Manager manager(QString::fromLocal8Bit(argv[2]),
                    argc == 4 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("na"));
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        return 1;
    }
    manager.Log(QStringLiteral("ready"));
    return application.exec();
}

#include "fake_logind.moc"
