/*
 * Opens a local file through a replaceable handler or else the desktop's URL opener, and checks
 * whether a path is an executable regular file. ShellOpenFile copies the mutex-guarded handler and
 * calls it after unlocking, so a handler may call SetShellOpenHandler itself.
 */
#include "platform/Shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace platform {

namespace {

QMutex g_handlerMutex;
ShellOpenHandler g_handler;

}  // namespace

bool ShellOpenFile(const QString& file, const QString& workingDirectory) {
    ShellOpenHandler handler;
    {
        QMutexLocker lock(&g_handlerMutex);
        handler = g_handler;
    }
    if (handler) {
        return handler(file, workingDirectory);
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

void SetShellOpenHandler(ShellOpenHandler handler) {
    QMutexLocker lock(&g_handlerMutex);
    g_handler = std::move(handler);
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace platform
