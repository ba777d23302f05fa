/*
 * Routes each open request either to a test handler or to an xdg-open child process, and sends
 * every failure to a failure handler or, without one, to standard error. Both handlers share one
 * mutex. Each caller copies the handler it needs under the lock and calls it after unlocking, so a
 * handler may replace handlers without deadlocking on the mutex. A started xdg-open reports
 * through its finished signal, so its later failures arrive from the event loop after ShellOpen
 * has already returned true.
 */
#include "platform/ShellOpen.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>

namespace platform {

namespace {

QMutex g_shellOpenMutex;
ShellOpenHandler g_shellOpenHandler;
ShellOpenFailureHandler g_failureHandler;

void ReportFailure(const QString& target, const QString& reason) {
    ShellOpenFailureHandler handler;
    {
        QMutexLocker lock(&g_shellOpenMutex);
        handler = g_failureHandler;
    }
    if (handler) {
        handler(target, reason);
        return;
    }
    std::fprintf(stderr, "Open failed: %s (%s)\n", target.toUtf8().constData(),
                 reason.toUtf8().constData());
}

// xdg-open's exit codes, as its manual lists them.
QString OpenerExitReason(int code) {
    switch (code) {
        case 1:
            return QStringLiteral("xdg-open: error in the command line");
        case 2:
            return QStringLiteral("xdg-open: the file does not exist");
        case 3:
            return QStringLiteral("xdg-open: a program it needs is not installed");
        case 4:
            return QStringLiteral(
                "xdg-open: the action failed (no program is associated with it, or it "
                "could not start)");
        default:
            // Any other code, for example 5, gives "xdg-open ended with code 5".
            return QStringLiteral("xdg-open ended with code %1").arg(code);
    }
}

bool DesktopOpen(const QString& target) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        ReportFailure(target, QStringLiteral("no program to open it: xdg-open is not installed "
                                             "(package xdg-utils)"));
        return false;
    }
    const QUrl url = QUrl::fromUserInput(target);
    // The opener's answer comes when it ends, which for some desktops is when
    // the opened program ends; the process object lives until then. Its
    // output goes where ours goes: no pipe that could fill or break.
    auto* process = new QProcess();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
    // With the process as context object, the connection ends when the process is destroyed. The
    // lambda reports a crash or a nonzero exit and then schedules the process's deletion.
    QObject::connect(process, &QProcess::finished, process,
                     [process, target](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit) {
                             ReportFailure(target, QStringLiteral("xdg-open was killed"));
                         } else if (code != 0) {
                             ReportFailure(target, OpenerExitReason(code));
                         }
                         process->deleteLater();
                     });
    process->start();
    // A process that failed to start emits no finished signal, so it is reported and deleted here
    // rather than by the lambda.
    if (!process->waitForStarted()) {
        ReportFailure(target,
                      QStringLiteral("xdg-open could not start: ") + process->errorString());
        delete process;
        return false;
    }
    return true;
}

}  // namespace

bool ShellOpen(const QString& target) {
    ShellOpenHandler handler;
    {
        QMutexLocker lock(&g_shellOpenMutex);
        handler = g_shellOpenHandler;
    }
    if (handler) {
        if (!handler(target)) {
            ReportFailure(target, QStringLiteral("refused"));
            return false;
        }
        return true;
    }
    return DesktopOpen(target);
}

void SetShellOpenHandler(ShellOpenHandler handler) {
    QMutexLocker lock(&g_shellOpenMutex);
    g_shellOpenHandler = std::move(handler);
}

void SetShellOpenFailureHandler(ShellOpenFailureHandler handler) {
    QMutexLocker lock(&g_shellOpenMutex);
    g_failureHandler = std::move(handler);
}

}  // namespace platform
