#pragma once
// The "设置" dialog: the upload and download speed limits and the switch
// that powers the computer off when the download is done. It works on the
// main window's preferences record: OK applies the limits to the engine and
// stores them (a text that is not a number keeps the dialog open instead),
// "恢复默认" resets and stores at once, Cancel adds nothing.
#include <QDialog>
#include <cstdint>

#include "config/Preferences.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace config {

class UpDownControl;

class CqxSettings : public QDialog {
    Q_OBJECT
public:
    enum ControlId : int {
        kIdOk = 1,
        kIdCancel = 2,  // the "取消" button
        kDownloadCheck = 1019,
        kDownloadEdit = 1021,
        kDownloadSpinner = 1022,
        kRestoreButton = 1023,
        kOkButton = 1024,
        kUploadCheck = 1025,
        kUploadEdit = 1026,
        kUploadSpinner = 1027,
        kShutdownCheck = 1028,
        kUserReportCheck = 1041,
    };
    // Ceilings that OK applies, in KB/s.
    static constexpr std::int32_t kUploadCeiling = 4096;
    static constexpr std::int32_t kDownloadCeiling = 65535;

    // `mainWindow` with its preferences record and their operations, or all
    // null: without a main window the dialog shows its initial state and its
    // buttons touch nothing but the dialog itself.
    CqxSettings(QWidget* mainWindow, Preferences* preferences, const PreferenceStore* store);

    // Initialises and runs the dialog modally.
    int DoModal();

    // A command as a dialog routes it; `fromControl` is false for the
    // keyboard's IDOK and IDCANCEL, which are swallowed. True when handled.
    bool OnCommand(int id, bool fromControl = true);

    QWidget* Control(int id) const;

protected:
    virtual bool OnInitDialog();
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void CreateControls();
    void OnLimitSwitch(QCheckBox* box);
    void OnRestoreDefaults();
    void OnOk();
    // The integer data exchange from an edit: false (after the framework's
    // message) when its text is not a whole number; the value then stays.
    bool ReadValue(QLineEdit* edit, std::int32_t& value);
    bool HasMainWindow() const { return mainWindow_ != nullptr; }

    QWidget* mainWindow_;
    Preferences* preferences_;
    const PreferenceStore* store_;
    QCheckBox* uploadCheck_ = nullptr;    // 1025
    QCheckBox* downloadCheck_ = nullptr;  // 1019
    QCheckBox* shutdownCheck_ = nullptr;  // 1028
    QLineEdit* uploadEdit_ = nullptr;     // 1026
    QLineEdit* downloadEdit_ = nullptr;   // 1021
    std::int32_t uploadValue_ = 0;
    std::int32_t downloadValue_ = 0;
    UpDownControl* uploadSpinner_ = nullptr;    // 1027
    UpDownControl* downloadSpinner_ = nullptr;  // 1022
    QPushButton* restoreButton_ = nullptr;      // 1023
    QPushButton* okButton_ = nullptr;           // 1024
    QPushButton* cancelButton_ = nullptr;       // 2
    QCheckBox* userReportCheck_ = nullptr;      // 1041
};

}  // namespace config
