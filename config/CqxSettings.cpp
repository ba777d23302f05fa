/*
 * A settings dialog with two speed-limit rows (a check box, a digits-only text box and an up-down
 * control bound to it), a shutdown switch, a feedback switch and three buttons. The constructor
 * builds every control once, and DoModal runs OnInitDialog before each exec() so that every
 * opening starts from fresh values. Button clicks, Enter and Escape all pass through OnCommand as
 * numeric ids. Preferences are read or written only when both a Preferences object and a store
 * were given, and all writes go through the store from OnOk or OnRestoreDefaults.
 */
#include "config/CqxSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "config/UpDownControl.h"
#include "platform/MessageBox.h"

namespace config {

namespace {

// Maximum text lengths for the edits: 4 digits caps the upload text at 9999 and 6 digits caps the
// download text at 999999, so typed input always fits the int32 check in ReadValue.
constexpr int kUploadEditLength = 4;
constexpr int kDownloadEditLength = 6;
constexpr int kSpinnerUpper = 4096;
constexpr int kRestoredUploadUpper = 9999;
constexpr int kRestoredDownloadUpper = 4000;

// Turns the UTF-16 literals used for every caption into QString.
QString Text(const char16_t* text) {
    return QString::fromUtf16(text);
}

}  // namespace

// mainWindow_ is kept only when both preferences and store are non-null, so a dialog missing
// either runs with no window icon and skips the preference reads and writes guarded by
// HasMainWindow.
CqxSettings::CqxSettings(QWidget* mainWindow, Preferences* preferences,
                         const PreferenceStore* store)
    : QDialog(mainWindow),
      mainWindow_(preferences != nullptr && store != nullptr ? mainWindow : nullptr),
      preferences_(preferences),
      store_(store) {
    CreateControls();
}

// Uses a fixed size and absolute geometry; every position below is in dialog pixels.
void CqxSettings::CreateControls() {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(320, 232);
    setWindowTitle(Text(u"设置"));

    // The object name "control<id>" is what Control() searches for, so only controls passed
    // through this lambda can be found by id.
    auto named = [](QWidget* w, int id, const QRect& r) {
        w->setObjectName(QStringLiteral("control%1").arg(id));
        w->setGeometry(r);
    };
    auto* network = new QGroupBox(Text(u"网络设置"), this);
    network->setGeometry(10, 6, 300, 94);
    auto* other = new QGroupBox(Text(u"其它设置"), this);
    other->setGeometry(10, 106, 300, 78);

    // Digits only, refused as they are typed or pasted.
    auto* digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    // Builds one row and sets the caller's member pointers through the reference parameters. The
    // range label is not named, so Control() cannot reach it.
    auto limitRow = [&](QCheckBox*& box, int boxId, const char16_t* label, QLineEdit*& edit,
                        int editId, UpDownControl*& spinner, int spinnerId, const char16_t* range,
                        int y) {
        box = new QCheckBox(Text(label), this);
        named(box, boxId, {22, y, 84, 22});
        edit = new QLineEdit(this);
        edit->setValidator(digits);
        edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        named(edit, editId, {108, y, 64, 22});
        spinner = new UpDownControl(edit, this);
        named(spinner, spinnerId, {172, y, 16, 22});
        auto* text = new QLabel(Text(range), this);
        text->setGeometry(194, y, 110, 22);
    };
    limitRow(uploadCheck_, kUploadCheck, u"上传速度", uploadEdit_, kUploadEdit, uploadSpinner_,
             kUploadSpinner, u"KB/S  (1-4096)", 30);
    limitRow(downloadCheck_, kDownloadCheck, u"下载速度", downloadEdit_, kDownloadEdit,
             downloadSpinner_, kDownloadSpinner, u"KB/S  (1-131072)", 64);

    shutdownCheck_ = new QCheckBox(Text(u"下载完毕自动关机"), this);
    named(shutdownCheck_, kShutdownCheck, {22, 128, 280, 22});
    userReportCheck_ = new QCheckBox(Text(u"开启用户反馈"), this);
    named(userReportCheck_, kUserReportCheck, {22, 154, 280, 22});

    restoreButton_ = new QPushButton(Text(u"恢复默认"), this);
    named(restoreButton_, kRestoreButton, {10, 194, 84, 26});
    okButton_ = new QPushButton(Text(u"确定"), this);
    named(okButton_, kOkButton, {136, 194, 84, 26});
    cancelButton_ = new QPushButton(Text(u"取消"), this);
    named(cancelButton_, kIdCancel, {226, 194, 84, 26});

    // No button is the dialog's default: Enter in a text box reaches the
    // dialog as IDOK without a control.
    for (auto [button, id] : {std::pair{restoreButton_, kRestoreButton},
                              {okButton_, kOkButton},
                              {cancelButton_, kIdCancel}}) {
        // With autoDefault off, focusing a button does not make it the default, so Enter is left
        // to keyPressEvent.
        button->setAutoDefault(false);
        button->setDefault(false);
        // The init-capture copies the loop's id into the lambda; each button reaches OnCommand
        // with its own id and fromControl left at its default.
        connect(button, &QPushButton::clicked, this, [this, id = id]() { OnCommand(id); });
    }
    for (QCheckBox* box : {uploadCheck_, downloadCheck_}) {
        // clicked fires on user toggles but not on setChecked, so OnInitDialog and
        // OnRestoreDefaults set the edits' enabled state themselves.
        connect(box, &QCheckBox::clicked, this, [this, box]() { OnLimitSwitch(box); });
    }
}

// Returns null for ids that no named child carries.
QWidget* CqxSettings::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

// The result is whatever done() received: kOkButton from OnOk or kIdCancel from the cancel path.
int CqxSettings::DoModal() {
    OnInitDialog();
    return exec();
}

// Every control is first reset to unchecked and zero. Without a main window it returns there,
// leaving both rows showing 0.
bool CqxSettings::OnInitDialog() {
    setWindowTitle(Text(u"设置"));
    restoreButton_->setText(Text(u"恢复默认"));
    okButton_->setText(Text(u"确定"));
    cancelButton_->setText(Text(u"取消"));
    userReportCheck_->setText(Text(u"开启用户反馈"));
    downloadEdit_->setMaxLength(kDownloadEditLength);
    uploadEdit_->setMaxLength(kUploadEditLength);
    if (mainWindow_ != nullptr) {
        setWindowIcon(mainWindow_->windowIcon());
    }
    uploadCheck_->setChecked(false);
    downloadCheck_->setChecked(false);
    shutdownCheck_->setChecked(false);
    uploadValue_ = 0;
    downloadValue_ = 0;
    uploadEdit_->setText(QString::number(uploadValue_));
    downloadEdit_->setText(QString::number(downloadValue_));
    // The spinners span 0 to 4096 on each opening; OnRestoreDefaults sets other upper bounds.
    uploadSpinner_->SetRange(0, kSpinnerUpper);
    downloadSpinner_->SetRange(0, kSpinnerUpper);
    // Shown but never usable: the feedback switch gates nothing.
    userReportCheck_->setChecked(false);
    userReportCheck_->setEnabled(false);
    if (!HasMainWindow()) {
        return true;
    }
    // Pairs each row's widgets with its switch and limit from Preferences so both rows load in the
    // same loop.
    const struct {
        QCheckBox* box;
        QLineEdit* edit;
        UpDownControl* spinner;
        bool on;
        std::uint32_t limit;
    } rows[] = {
        {uploadCheck_, uploadEdit_, uploadSpinner_, preferences_->IsUploadLimit != 0,
         preferences_->UploadLimit},
        {downloadCheck_, downloadEdit_, downloadSpinner_, preferences_->IsDownLoadLimit != 0,
         preferences_->DownLoadLimit},
    };
    for (const auto& row : rows) {
        row.box->setChecked(row.on);
        row.edit->setEnabled(row.on);
        row.spinner->setEnabled(row.on);
        // The stored limit is shown even when its row is off, in a disabled edit.
        row.edit->setText(QString::number(row.limit));
    }
    shutdownCheck_->setChecked(preferences_->shutdownWhenFinished != 0);
    return true;
}

// kIdOk or kIdCancel arriving without a control is swallowed and reported as handled. kIdOk has no
// case, so it is never acted on; unknown ids return false.
bool CqxSettings::OnCommand(int id, bool fromControl) {
    if (!fromControl && (id == kIdOk || id == kIdCancel)) {
        return true;
    }
    switch (id) {
        case kRestoreButton:
            OnRestoreDefaults();
            return true;
        case kOkButton:
            OnOk();
            return true;
        case kIdCancel:
            // Ends exec() with kIdCancel as its result, and nothing is stored.
            QDialog::done(kIdCancel);
            return true;
        default:
            return false;
    }
}

// Any box other than uploadCheck_ is treated as the download switch.
void CqxSettings::OnLimitSwitch(QCheckBox* box) {
    const bool on = box->isChecked();
    if (box == uploadCheck_) {
        uploadEdit_->setEnabled(on);
        uploadSpinner_->setEnabled(on);
    } else {
        downloadEdit_->setEnabled(on);
        downloadSpinner_->setEnabled(on);
    }
}

// Clears the controls whether or not a main window exists, then resets the preferences through the
// store. The dialog stays open, so the defaults are in Preferences even if the user then cancels.
void CqxSettings::OnRestoreDefaults() {
    uploadCheck_->setChecked(false);
    downloadCheck_->setChecked(false);
    shutdownCheck_->setChecked(false);
    uploadValue_ = 0;
    downloadValue_ = 0;
    // After a restore the spinner bounds are 0 to 9999 for upload and 0 to 4000 for download,
    // unlike the 4096 set on opening.
    uploadSpinner_->SetRange(0, kRestoredUploadUpper);
    downloadSpinner_->SetRange(0, kRestoredDownloadUpper);
    // setChecked above does not emit clicked, so OnLimitSwitch does not run and the rows are
    // disabled by hand.
    for (QWidget* w : std::initializer_list<QWidget*>{uploadEdit_, downloadEdit_, uploadSpinner_,
                                                      downloadSpinner_}) {
        w->setEnabled(false);
    }
    userReportCheck_->setChecked(false);
    uploadEdit_->setText(QString::number(uploadValue_));
    downloadEdit_->setText(QString::number(downloadValue_));
    if (HasMainWindow()) {
        store_->RestoreDefaultPreferences(*preferences_);
    }
}

// Parses the trimmed text, so "  42 " gives 42, and accepts any value in the int32 range. On an
// empty or non-numeric text it warns, focuses and selects the edit, and leaves value unchanged.
bool CqxSettings::ReadValue(QLineEdit* edit, std::int32_t& value) {
    bool ok = false;
    const qlonglong number = edit->text().trimmed().toLongLong(&ok);
    if (!ok || number < INT32_MIN || number > INT32_MAX) {
        platform::ShowMessageBox(this, Text(u"请输入一个整数。"),
                                 QCoreApplication::applicationName(),
                                 platform::kMbOk | platform::kMbIconWarning);
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    value = static_cast<std::int32_t>(number);
    return true;
}

void CqxSettings::OnOk() {
    // The exchange stops at the first text that is not a number, as the
    // framework's does. The dialog then stays open with nothing applied or
    // stored, so the user can correct the text without losing the other one.
    if (!ReadValue(uploadEdit_, uploadValue_) || !ReadValue(downloadEdit_, downloadValue_)) {
        return;
    }
    if (HasMainWindow()) {
        // Both edits were already validated even if a row is off, so a bad text in a disabled row
        // still blocks OK.
        const bool upload = uploadCheck_->isChecked();
        const bool download = downloadCheck_->isChecked();
        store_->StoreLimitSwitches(*preferences_, upload, download);
        // An unchecked limit is not "no limit": the ceiling applies.
        const std::int32_t up = upload ? std::min(uploadValue_, kUploadCeiling) : kUploadCeiling;
        const std::int32_t down =
            download ? std::min(downloadValue_, kDownloadCeiling) : kDownloadCeiling;
        store_->ApplyUploadLimit(*preferences_, up);
        store_->ApplyDownloadLimit(*preferences_, down);
        // The shutdown flag goes straight into Preferences rather than through the store.
        preferences_->shutdownWhenFinished = shutdownCheck_->isChecked() ? 1 : 0;
        store_->StoreUserReport(*preferences_, userReportCheck_->isChecked());
    }
    // The dialog closes with kOkButton even without a main window, although nothing was stored.
    QDialog::done(kOkButton);
}

void CqxSettings::keyPressEvent(QKeyEvent* event) {
    // Handling Return and Enter here keeps QDialog's own default-button handling from running.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A focused push button takes Enter as its click; anywhere else
        // Enter is IDOK without a control, and no control is IDOK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        } else {
            // OnCommand ignores kIdOk without a control, so Enter in a text box or check box
            // leaves the dialog open.
            OnCommand(kIdOk, false);
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Escape and the close box end with kIdCancel through OnCommand instead of QDialog's Rejected
// result.
void CqxSettings::reject() {
    // Escape and the close box: IDCANCEL from the dialog manager, which finds
    // the "取消" button under that number.
    OnCommand(kIdCancel, true);
}

}  // namespace config
