/*
 * Gives each main window a local socket server named after a random nonzero 32-bit handle. Another
 * process connects by that handle, sends a show request line and waits for the answer line. The
 * server reads one line per connection, shows the window and answers when the line matches, and
 * disconnects in either case.
 */
#include "platform/WindowChannel.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QWidget>

#include "platform/Paths.h"

namespace platform {

namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShowAnswer = QByteArrayLiteral("ok\n");
}  // namespace

QString WindowChannelName(std::uint32_t handle) {
    return QString::fromLocal8Bit(RuntimeDirectory()) + QStringLiteral("/ReVudovizazo-window-") +
           QString::number(handle, 16);
}

WindowChannel::WindowChannel(QWidget* window)
    : QObject(window), window_(window), server_(new QLocalServer(this)) {
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A handle is never zero: zero means "no window" to a reader.
    for (int attempt = 0; attempt < 8 && handle_ == 0; ++attempt) {
        std::uint32_t candidate = QRandomGenerator::system()->generate();
        if (candidate == 0) {
            continue;
        }
        QString name = WindowChannelName(candidate);
        // Deletes a leftover socket of the same name so that listen can bind it.
        QLocalServer::removeServer(name);
        if (server_->listen(name)) {
            handle_ = candidate;
        }
    }
    connect(server_, &QLocalServer::newConnection, this, &WindowChannel::OnConnection);
}

WindowChannel::~WindowChannel() {
    server_->close();
}

void WindowChannel::OnConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            // readyRead may deliver part of a line, so nothing is read until the newline has
            // arrived. readLine(64) caps how much one request reads.
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine(64) == kShowRequest) {
                ShowAndRaise(window_);
                socket->write(kShowAnswer);
                socket->flush();
                Q_EMIT showRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

void WindowChannel::ShowAndRaise(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    window->showNormal();
    window->raise();
    window->activateWindow();
    // A modal dialog is raised after the window so that it stays in front of it.
    QWidget* popup = QApplication::activeModalWidget();
    if (popup != nullptr && popup != window) {
        popup->raise();
        popup->activateWindow();
    }
}

bool RequestShowWindow(std::uint32_t handle, int timeoutMs) {
    if (handle == 0) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(WindowChannelName(handle));
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    // Only an answer that begins with the exact reply line counts.
    bool answered = socket.waitForReadyRead(timeoutMs) && socket.readAll().startsWith(kShowAnswer);
    socket.disconnectFromServer();
    return answered;
}

}  // namespace platform
