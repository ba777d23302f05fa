#include "app/KORUDownloadDlg.h"

#include <QLabel>

#include "config/StartupSettings.h"
#include "diag/common.h"
#include "platform/RegistryStore.h"
#include "platform/TextCodec.h"
#include "platform/WindowChannel.h"

namespace {
constexpr int kSkinWidth = 655;
constexpr int kSkinHeight = 451;
}  // namespace

CDemo_QxDownloadDlg::CDemo_QxDownloadDlg(QWidget* parent) : QDialog(parent) {
    statusLine_ = new QLabel(this);
    statusLine_->setObjectName(QStringLiteral("status1006"));
    statusLine_->setGeometry(33, 417, 500, 16);
}

CDemo_QxDownloadDlg::~CDemo_QxDownloadDlg() = default;

void CDemo_QxDownloadDlg::SetStartOptions(const app::StartOptions& options) {
    binStart_ = options.binStart;
    updateFailed_ = options.updateFailed;
    updateUrl_ = options.binStart ? options.updateUrl : std::u16string();
}

int CDemo_QxDownloadDlg::DoModal() {
    if (!OnInitDialog()) {
        return QDialog::Rejected;
    }
    return exec();
}

std::uint32_t CDemo_QxDownloadDlg::windowHandle() const {
    return channel_ != nullptr ? channel_->handle() : 0;
}

void CDemo_QxDownloadDlg::SetStatusText(const QString& text) {
    statusLine_->setText(text.left(260));
}

QString CDemo_QxDownloadDlg::statusText() const {
    return statusLine_->text();
}

bool CDemo_QxDownloadDlg::OnInitDialog() {
    workDirectory_ = platform::AnsiToWide(config::LogDirectory());

    if (binStart_) {
        diag::LogMessage(diag::LogId::kBannerBinRun);
        SetStatusText(QStringLiteral("正在下载最新版本..."));
    } else if (!updateFailed_) {
        diag::LogMessage(diag::LogId::kBannerRun);
        SetStatusText(QStringLiteral("正在进行版本更新检查...."));
    }

    setWindowTitle(QStringLiteral("downloader"));
    resize(kSkinWidth, kSkinHeight);

    channel_ = new platform::WindowChannel(this);
    StoreWindowHandle();
    return true;
}

void CDemo_QxDownloadDlg::StoreWindowHandle() {
    platform::RegistryKey key;
    if (platform::RegistryKey::Create(config::ProductRegistryKey(), &key, nullptr) !=
        platform::kRegSuccess) {
        return;
    }
    std::uint32_t handle = channel_->handle();
    key.SetValue(u"MainFrm", platform::kRegBinary, &handle, sizeof handle);
}
