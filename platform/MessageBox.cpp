/*
 * Routes every message box either to a handler installed for tests or to a modal QMessageBox. The
 * handler is one global behind a mutex; ShowMessageBox copies it under the lock and calls it
 * outside, so a handler may itself call SetMessageBoxHandler without deadlocking on the
 * non-recursive QMutex.
 */
#include "platform/MessageBox.h"

#include <QFile>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {

QMutex g_messageBoxMutex;
MessageBoxHandler g_messageBoxHandler;

int ShowWindow(QWidget* parent, const QString& text, const QString& caption, unsigned type) {
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    // The high nibble of type picks the icon and the low nibble the buttons: 0x24, kMbYesNo with
    // kMbIconQuestion, shows Yes and No with a question icon.
    switch (type & 0xF0u) {
        case kMbIconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case kMbIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case kMbIconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case kMbIconInformation:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    switch (type & 0x0Fu) {
        case kMbOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case kMbYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        // Every other button set, kMbOk included, gets a single Ok.
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return kIdCancel;
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        // Any other result, such as Ok, comes back as kIdOk.
        default:
            return kIdOk;
    }
}

int FirstButton(unsigned type) {
    return (type & 0x0Fu) == kMbYesNo ? kIdYes : kIdOk;
}

}  // namespace

int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, unsigned type) {
    MessageBoxHandler handler;
    {
        QMutexLocker lock(&g_messageBoxMutex);
        handler = g_messageBoxHandler;
    }
    if (handler) {
        return handler(text, caption, type);
    }
    return ShowWindow(parent, text, caption, type);
}

void SetMessageBoxHandler(MessageBoxHandler handler) {
    QMutexLocker lock(&g_messageBoxMutex);
    g_messageBoxHandler = std::move(handler);
}

void InstallMessageBoxRecorderFromEnvironment() {
    QString record = qEnvironmentVariable("DOWNLOADER_MESSAGEBOX_RECORD");
    if (record.isEmpty()) {
        return;
    }
    QString answer = qEnvironmentVariable("DOWNLOADER_MESSAGEBOX_ANSWER");
    SetMessageBoxHandler(
        [record, answer](const QString& text, const QString& caption, unsigned type) {
            // The file is opened for appending at each box; when it cannot be opened only the
            // record is lost, and the box is still answered.
            QFile file(record);
            if (file.open(QIODevice::Append | QIODevice::Text)) {
                file.write((caption + QLatin1Char('\t') + text + QLatin1Char('\n')).toUtf8());
            }
            if (answer == QLatin1String("ok"))
                return int(kIdOk);
            if (answer == QLatin1String("cancel"))
                return int(kIdCancel);
            if (answer == QLatin1String("yes"))
                return int(kIdYes);
            if (answer == QLatin1String("no"))
                return int(kIdNo);
            // An unset or unrecognised answer gives the first button: kIdYes for a Yes/No box,
            // otherwise kIdOk.
            return FirstButton(type);
        });
}

}  // namespace platform
