// The main window's commands: buttons, the main menu, the tray icon, the
// keyboard, hiding, choosing the save directory, starting and leaving.
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <chrono>

#include "app/KORUDownloadDlg.h"
#include "config/CqxSettings.h"
#include "config/Preferences.h"
#include "diag/common.h"
#include "package/CDlgSavePathCheck.h"
#include "platform/MessageBox.h"
#include "platform/ShellOpen.h"
#include "report/StatisticsReport.h"
#include "report/SupportPage.h"
#include "ui/CqxInformation.h"
#include "ui/CxSkinButton.h"
#include "ui/ElidedLabel.h"

namespace {

constexpr int kPathCharacters = 260;
// How long the exit waits for the package worker to finish creating a task.
constexpr std::chrono::seconds kTaskCreationWait{10};

}  // namespace

bool CDemo_QxDownloadDlg::OnCommand(int id, bool fromControl) {
    // Enter and Escape (IDOK and IDCANCEL without a control) do nothing.
    if (!fromControl && (id == kIdOk || id == kIdCancel)) {
        return true;
    }
    switch (id) {
        case kStartButton:
            StartDownload();
            return true;
        case kBrowseButton:
            ChooseSaveDirectory();
            return true;
        case kMinimiseButton:
            HideOrMinimise();
            return true;
        case kCloseButton:
            HideOrLeave();
            return true;
        case kMenuButton:
            if (int command = OpenMainMenu(QCursor::pos() + QPoint(-13, 14)); command != 0) {
                OnCommand(command);
            }
            return true;
        case kWebsiteButton:
            OpenWebsite();
            return true;
        case kCmdExit:
            // From the tray while a dialog is open: the dialog goes first.
            CloseModalDialogs();
            OnCancel();
            return true;
        case kCmdSettings: {
            config::CqxSettings dialog(this, &state_.preferences, preferences_.get());
            dialog.DoModal();
            return true;
        }
        case kCmdInformation: {
            ui::CqxInformation dialog(this, [this]() {
                app::DownloadInformation information;
                GetDownloadInformation(&information);
                return ui::InformationRows(information);
            });
            dialog.DoModal();
            return true;
        }
        case kCmdFeedback:
            report::OpenSupportPage();
            return true;
        default:
            return false;
    }
}

void CDemo_QxDownloadDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            OnCommand(kIdCancel, false);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnCommand(kIdOk, false);
            event->accept();
            return;
        default:
            ui::CDialogSK::keyPressEvent(event);
    }
}

void CDemo_QxDownloadDlg::reject() {
    OnCommand(kIdCancel, false);
}

void CDemo_QxDownloadDlg::accept() {
    OnCommand(kIdOk, false);
}

void CDemo_QxDownloadDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (TrayInUse()) {
        hide();
        return;
    }
    // The question runs after the window manager's request has returned.
    QMetaObject::invokeMethod(this, &CDemo_QxDownloadDlg::HideOrLeave, Qt::QueuedConnection);
}

void CDemo_QxDownloadDlg::HideOrMinimise() {
    if (TrayInUse()) {
        hide();
    } else {
        showMinimized();
    }
}

void CDemo_QxDownloadDlg::HideOrLeave() {
    if (TrayInUse()) {
        hide();
    } else if (!leaving_) {
        OnCancel();
    }
}

void CDemo_QxDownloadDlg::CloseModalDialogs() {
    // Innermost first; a dialog that ignores its Cancel is ended all the same.
    for (int i = 0; i < 16; ++i) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog == this) {
            return;
        }
        dialog->reject();
        if (dialog->isVisible()) {
            dialog->done(QDialog::Rejected);
        }
    }
}

void CDemo_QxDownloadDlg::changeEvent(QEvent* event) {
    ui::CDialogSK::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayInUse()) {
        // After the minimise has finished: showMinimized() shows the window
        // again right after the state change.
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

int CDemo_QxDownloadDlg::OnTrayNotification(unsigned id, TrayEvent event) {
    if (id != kTrayIconId) {
        return 1;
    }
    if (event == TrayEvent::kLeftDoubleClick) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        showNormal();
        raise();
        activateWindow();
        // A dialog open over the window stays on top of it.
        if (QWidget* dialog = QApplication::activeModalWidget(); dialog != nullptr) {
            dialog->raise();
            dialog->activateWindow();
        }
    } else if (event == TrayEvent::kRightButtonUp) {
        // The command runs once the icon's own input handler has returned:
        // "退出" removes the icon, whose window must outlive its mouse event.
        if (int command = OpenMainMenu(QCursor::pos()); command != 0) {
            QMetaObject::invokeMethod(
                this, [this, command]() { OnCommand(command); }, Qt::QueuedConnection);
        }
    }
    return 0;
}

int CDemo_QxDownloadDlg::OpenMainMenu(const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mainMenu"));
    const struct {
        int command;
        const char16_t* text;
    } items[] = {
        {kCmdSettings, u"设置"}, {kCmdInformation, u"下载信息"}, {kCmdFeedback, u"反馈建议"}};
    for (const auto& item : items) {
        menu.addAction(QString::fromUtf16(item.text))->setData(item.command);
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("退出"))->setData(static_cast<int>(kCmdExit));
    activateWindow();
    QAction* chosen = menu.exec(at);
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

void CDemo_QxDownloadDlg::OpenWebsite() {
    platform::ShellOpen(QString::fromStdString(state_.settings.websiteUrl));
}

void CDemo_QxDownloadDlg::NoticeOpenFailures() {
    // Every open of the program (website, support page, installer) that
    // fails is shown with what was to be opened, and its reason is logged.
    platform::SetShellOpenFailureHandler([window = QPointer<CDemo_QxDownloadDlg>(this)](
                                             const QString& target, const QString& reason) {
        diag::LogMessage(diag::LogId::kOpenFailed,
                         (target + QStringLiteral(" (") + reason + u')').toStdString());
        if (window.isNull()) {
            return;
        }
        QWidget* owner = QApplication::activeModalWidget();
        platform::ShowMessageBox(owner != nullptr ? owner : window.data(),
                                 QStringLiteral("无法打开:\n%1\n\n原因: %2").arg(target, reason),
                                 QStringLiteral("提示"), platform::kMbOk);
    });
}

void CDemo_QxDownloadDlg::ChooseSaveDirectory() {
    browseButton_->setEnabled(false);
    QFileDialog dialog(this, QStringLiteral("Please choose the directory: "),
                       QString::fromStdU16String(state_.saveDirectory));
    dialog.setObjectName(QStringLiteral("saveDirectoryBrowser"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        QString chosen = dialog.selectedFiles().constFirst().left(kPathCharacters - 1);
        std::u16string trimmed = config::TrimWhiteSpace(chosen.toStdU16String());
        if (!trimmed.empty()) {
            state_.saveDirectory = trimmed;
            ShowSaveDirectory(trimmed);
            startButton_->setEnabled(true);
            update(saveDirectoryText_->geometry());
            preferences_->StoreSaveDirectory(trimmed);
        }
    }
    browseButton_->setEnabled(true);
}

void CDemo_QxDownloadDlg::StartDownload() {
    SetButtonsEnabled(false);
    int answer = platform::kIdCancel;
    if (savePathCheck_) {
        answer = savePathCheck_(this, state_.saveDirectory);
    } else {
        CDlgSavePathCheck confirmation(state_.saveDirectory, this);
        answer = confirmation.DoModal();
    }
    if (answer == platform::kIdCancel) {
        SetButtonsEnabled(true);
        return;
    }
    SendStatisticsReport(8, nullptr);
    // The new run's tasks for the same files would be refused as duplicates.
    ReleaseHeldTasks();
    app::BeginRun(state_);
    ResetDownloadInformation();
    StartPackageWorker();
    preferences_->StoreSaveDirectory(state_.saveDirectory);
    // The buttons stay disabled; only a disk-space failure enables them again.
}

void CDemo_QxDownloadDlg::OnCancel() {
    if (app::ExitNeedsConfirmation(state_.currentTask.load() != nullptr, CurrentTaskState())) {
        int answer = platform::ShowMessageBox(
            this, QStringLiteral("下载尚未完成，如果现在退出下次开启后将会继续上次下载，确定退出?"),
            QStringLiteral("提示"), platform::kMbYesNo);
        if (answer != platform::kIdYes) {
            return;
        }
    }
    leaving_ = true;
    hide();
    if (tray_ != nullptr) {
        // Hiding destroys the icon's window at once; under the icon's own
        // handler only the deferred deletion, after the handler, may take it.
        if (trayHandlerDepth_ == 0) {
            tray_->hide();
        }
        tray_->deleteLater();
        tray_ = nullptr;
    }
    if (state_.betweenFilesEvent) {
        // Flag first, then the event: the waiting worker reads the flag when it wakes.
        state_.stopRequested = true;
        state_.betweenFilesEvent->Set();
    }
    if (state_.taskCreation) {
        // A task the worker is creating, or created without handing it over
        // yet, becomes the current task as the worker would have made it, so
        // that it is released (its status file written) like any other.
        if (REZA_TaskHandle created = state_.taskCreation->Close(kTaskCreationWait);
            created != nullptr) {
            REZA_TaskHandle previous = state_.currentTask.load();
            if (previous != nullptr && previous != created) {
                state_.heldTasks.push_back(previous);
            }
            state_.currentTask = created;
        }
    }
    ReleaseCurrentTask();
    done(kIdCancel);
}

std::int32_t CDemo_QxDownloadDlg::CurrentTaskState() const {
    return REZA_Downloader_GetState(state_.currentTask.load());  // 8 for no task
}

void CDemo_QxDownloadDlg::ReleaseCurrentTask() {
    REZA_TaskHandle task = state_.currentTask.load();
    if (task == nullptr) {
        return;
    }
    SendStatisticsReport(REZA_Downloader_GetState(task) == REZA_STATE_SEEDING ? 4 : 2, task);
    REZA_Downloader_Release(task, 0);
    state_.currentTask = nullptr;
}

void CDemo_QxDownloadDlg::SendStatisticsReport(int code, REZA_TaskHandle task) {
    // The task is read here; the endpoint is never waited for on this thread.
    report::PostStatisticsReport(code, task);
}
