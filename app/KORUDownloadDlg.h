#pragma once
// The main window: owns the run (start mode, work directory, the window's
// published handle) and is the thread on which every dialog runs.
#include <QDialog>
#include <QString>
#include <string>

#include "app/StartMode.h"

class QLabel;
namespace platform {
class WindowChannel;
}

class CDemo_QxDownloadDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDemo_QxDownloadDlg(QWidget* parent = nullptr);
    ~CDemo_QxDownloadDlg() override;

    // Start flags and update URL, set before the modal run.
    void SetStartOptions(const app::StartOptions& options);

    // Initialises the window and runs it modally; returns how it ended.
    int DoModal();

    bool binStart() const { return binStart_; }
    bool updateFailed() const { return updateFailed_; }
    const std::u16string& updateUrl() const { return updateUrl_; }
    const std::u16string& workDirectory() const { return workDirectory_; }
    // The handle published as "MainFrm" (0 when none could be published).
    std::uint32_t windowHandle() const;

    // The only way to change the status line.
    void SetStatusText(const QString& text);
    QString statusText() const;

protected:
    virtual bool OnInitDialog();

private:
    void StoreWindowHandle();

    bool binStart_ = false;
    bool updateFailed_ = false;
    std::u16string updateUrl_;
    std::u16string workDirectory_;
    QLabel* statusLine_ = nullptr;  // control 1006
    platform::WindowChannel* channel_ = nullptr;
};
