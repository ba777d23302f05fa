// A stand-in for systemd-logind's manager object on a private test bus. It
// hands out inhibitor locks as real descriptors and appends to a log file
// what it was asked and when a lock was given back. It has no power-off.
//
// Usage: fake_logind BUS_ADDRESS LOG_FILE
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
    explicit Manager(QString log) : log_(std::move(log)) {}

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

private:
    QString log_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        return 2;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake"));
    Manager manager(QString::fromLocal8Bit(argv[2]));
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        return 1;
    }
    manager.Log(QStringLiteral("ready"));
    return application.exec();
}

#include "fake_logind.moc"
