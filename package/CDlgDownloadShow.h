#pragma once
// Dialog 218: after the last package file, each file's result, and the
// button that opens the downloaded installer.
#include <QDialog>
#include <functional>

#include "config/PackageFileTable.h"
#include "engine/REZA.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

class CDlgDownloadShow : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int {
        kResultEdit = 1021,
        kInstallButton = 1024,
        kNoteText = 1031,
    };
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kInstallReport = 9;

    // The statistics report (code, task): the main window's SendStatisticsReport.
    using ReportFunction = std::function<void(int code, REZA_TaskHandle task)>;

    // `files` is read, never changed, and must outlive the dialog; `task` is
    // used only for the report.
    CDlgDownloadShow(const config::PackageFileTable& files, REZA_TaskHandle task,
                     ReportFunction report, QWidget* parent = nullptr);

    // Runs the dialog modally; kIdOk after the install button, kIdCancel
    // when closed otherwise.
    int DoModal();

    // A control by its number (nullptr for an unknown one).
    QWidget* Control(int id) const;
    // The result text with its "\r\n" line ends, as composed.
    const QString& resultText() const { return resultText_; }

public Q_SLOTS:
    void reject() override;

private:
    void OnInitDialog();
    void OnInstall();

    const config::PackageFileTable& files_;
    REZA_TaskHandle task_;
    ReportFunction report_;
    QString resultText_;
    QPlainTextEdit* resultEdit_ = nullptr;  // 1021
    QLabel* note_ = nullptr;                // 1031
    QPushButton* installButton_ = nullptr;  // 1024
};
