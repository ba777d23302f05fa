#pragma once
// Every message box of the program goes through ShowMessageBox, so that tests
// can answer or record it instead of blocking on a modal window.
#include <QString>
#include <functional>

class QWidget;

namespace platform {

// Button sets and icons, as the message box flags of the original design.
enum MessageBoxType : unsigned {
    kMbOk = 0x0,
    kMbOkCancel = 0x1,
    kMbYesNo = 0x4,
    kMbIconError = 0x10,
    kMbIconQuestion = 0x20,
    kMbIconWarning = 0x30,
    kMbIconInformation = 0x40,
};

// The answers.
enum MessageBoxAnswer : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

using MessageBoxHandler =
    std::function<int(const QString& text, const QString& caption, unsigned type)>;

// Shows a modal message box and returns the button chosen.
int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, unsigned type);

// Replaces the window with `handler` (tests); an empty handler restores it.
void SetMessageBoxHandler(MessageBoxHandler handler);

// For tests that run the whole program in a subprocess: when the environment
// variable DOWNLOADER_MESSAGEBOX_RECORD names a file, every box is appended to
// it as "caption<TAB>text" and answered with DOWNLOADER_MESSAGEBOX_ANSWER
// ("ok", "cancel", "yes" or "no"; default: the first button).
void InstallMessageBoxRecorderFromEnvironment();

}  // namespace platform
