#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace platform {

namespace {

QMutex g_shellOpenMutex;
ShellOpenHandler g_shellOpenHandler;

}  // namespace

bool ShellOpen(const QString& target) {
    ShellOpenHandler handler;
    {
        QMutexLocker lock(&g_shellOpenMutex);
        handler = g_shellOpenHandler;
    }
    if (handler) {
        return handler(target);
    }
    // xdg-open behind Qt's desktop services; it starts the browser detached.
    return QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

void SetShellOpenHandler(ShellOpenHandler handler) {
    QMutexLocker lock(&g_shellOpenMutex);
    g_shellOpenHandler = std::move(handler);
}

}  // namespace platform
