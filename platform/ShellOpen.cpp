#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

namespace platform {

namespace {

QMutex g_handlerMutex;
ShellOpenHandler g_handler;

}  // namespace

bool ShellOpen(const QString& target) {
    ShellOpenHandler handler;
    {
        QMutexLocker lock(&g_handlerMutex);
        handler = g_handler;
    }
    if (handler) {
        return handler(target);
    }
    // xdg-open behind Qt's desktop services; it starts the browser detached.
    return QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

void SetShellOpenHandler(ShellOpenHandler handler) {
    QMutexLocker lock(&g_handlerMutex);
    g_handler = std::move(handler);
}

}  // namespace platform
