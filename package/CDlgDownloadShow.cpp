/*
 * Shows each package file's download result once a package finishes, and lets the user launch its
 * installer. The constructor lays out the controls in dialog units, keeps the install button
 * disabled, and calls OnInitDialog. OnInitDialog fills the read-only result view and only then
 * enables the button. OnInstall looks for an executable among the package files, opens it through
 * the desktop shell, sends the install report, and closes the dialog with kIdOk whether or not an
 * installer was found.
 */
#include "package/CDlgDownloadShow.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>

#include "config/SettingText.h"
#include "package/DialogUnits.h"
#include "package/DownloadResult.h"
#include "platform/FileProbe.h"
#include "platform/ShellOpen.h"
#include "platform/TextCodec.h"

namespace {

// Reads the product title from the General section of the setting text into a 260-character
// buffer, then widens it with AnsiToWide.
std::u16string ProductTitle() {
    std::array<char, 260> title{};
    config::LookupSetting("General", "ProductTitle", title.data(), title.size(), "",
                          config::LoadSettingText());
    return platform::AnsiToWide(title.data());
}

}  // namespace

CDlgDownloadShow::CDlgDownloadShow(const config::PackageFileTable& files, REZA_TaskHandle task,
                                   ReportFunction report, QWidget* parent)
    : QDialog(parent), files_(files), task_(task), report_(std::move(report)) {
    setFont(package::DialogFont());
    setFixedSize(package::DialogSize(268, 158));
    resultEdit_ =
        package::Place(new QPlainTextEdit(this), kResultEdit, package::DialogRect(7, 7, 259, 111));
    resultEdit_->setReadOnly(true);
    note_ = package::Place(new QLabel(this), kNoteText, package::DialogRect(10, 124, 219, 8));
    installButton_ = package::Place(new QPushButton(this), kInstallButton,
                                    package::DialogRect(212, 136, 50, 15));
    installButton_->setEnabled(false);
    connect(installButton_, &QPushButton::clicked, this, &CDlgDownloadShow::OnInstall);
    OnInitDialog();
}

void CDlgDownloadShow::OnInitDialog() {
    setWindowTitle(QStringLiteral("下载结果显示"));
    installButton_->setText(QStringLiteral("安装"));
    resultText_ = QString::fromStdU16String(package::DownloadResultText(files_, ProductTitle()));
    // The edit shows lines; "\r\n" is the line end of the composed text.
    QString shown = resultText_;
    // Line ends are reduced to "\n" for the view, and one trailing line end is dropped so no empty
    // last line appears; resultText_ keeps the composed text unchanged.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (shown.endsWith(QLatin1Char('\n'))) {
        shown.chop(1);
    }
    resultEdit_->setPlainText(shown);
    note_->setText(QStringLiteral("文件已下载完毕,请进行游戏安装..."));
    installButton_->setEnabled(true);
}

int CDlgDownloadShow::DoModal() {
    return exec();
}

QWidget* CDlgDownloadShow::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

// Escape and the window's close button end the dialog with kIdCancel, without opening anything.
void CDlgDownloadShow::reject() {
    done(kIdCancel);
}

void CDlgDownloadShow::OnInstall() {
    std::optional<int> installer = package::FindInstaller(files_, [](const std::u16string& path) {
        return platform::IsExecutableFile(platform::WideToAnsi(path));
    });
    if (installer) {
        // A failing open is told to the user by the shell's failure handler
        // (over this dialog) and the dialog closes all the same. The
        // desktop's opener starts the installer in a directory of its own
        // choosing: xdg-open takes none.
        platform::ShellOpen(QString::fromStdU16String(package::SavePathOf(files_, *installer)));
        if (report_) {
            report_(kInstallReport, task_);
        }
    }
    // Reached whether or not an installer was found.
    done(kIdOk);
}
