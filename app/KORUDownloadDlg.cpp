// The main window's construction, initialisation, layout and painting.
#include "app/KORUDownloadDlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimerEvent>
#include <cstdio>
#include <cstdlib>

#include "ProgramVersion.h"
#include "app/StartDownloadEngine.h"
#include "app/WindowLink.h"
#include "app/WindowModalDialogs.h"
#include "config/StartupSettings.h"
#include "diag/common.h"
#include "platform/MessageBox.h"
#include "platform/NotificationArea.h"
#include "platform/ProcessExit.h"
#include "platform/RegistryStore.h"
#include "platform/SleepInhibitor.h"
#include "platform/TextCodec.h"
#include "platform/WindowChannel.h"
#include "report/StatisticsReport.h"
#include "ui/CProgressCtrlST.h"
#include "ui/CSkinEdit.h"
#include "ui/CxSkinButton.h"
#include "ui/ElidedLabel.h"
#include "ui/SizeFormat.h"
#include "ui/SkinImages.h"

namespace {

constexpr int kSkinWidth = 655;
constexpr int kSkinHeight = 451;
constexpr int kStatusTimerMs = 2000;
constexpr int kStatusCapacity = 260;

QFont DialogFont(int pixelSize, int weight) {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

void SetTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

}  // namespace

CDemo_QxDownloadDlg::CDemo_QxDownloadDlg(QWidget* parent)
    : ui::CDialogSK(parent),
      preferences_(std::make_unique<config::PreferenceStore>(
          config::ProductRegistryKey(),
          config::SpeedLimitSink{&REZA_SetUploadSpeedLimit, &REZA_SetDownloadSpeedLimit})),
      link_(std::make_shared<app::WindowLink>(this)) {
    QIcon icon(QPixmap::fromImage(ui::LoadSkinImage(ui::kIconMain)));
    QImage sharpIcon = ui::LoadSkinImage(ui::kIconMain, 2.0);
    if (sharpIcon.devicePixelRatio() > 1.0) {
        // Listed at its pixel size, so that large icons come from it.
        sharpIcon.setDevicePixelRatio(1.0);
        icon.addPixmap(QPixmap::fromImage(sharpIcon));
    }
    setWindowIcon(icon);
    setFont(DialogFont(12, QFont::Normal));
    CreateControls();
}

CDemo_QxDownloadDlg::~CDemo_QxDownloadDlg() {
    link_->Detach();  // workers' calls stop reaching the window from here on
}

void CDemo_QxDownloadDlg::SetStartOptions(const app::StartOptions& options) {
    binStart_ = options.binStart;
    updateFailed_ = options.updateFailed;
    updateUrl_ = options.binStart ? options.updateUrl : std::u16string();
}

int CDemo_QxDownloadDlg::DoModal() {
    if (!OnInitDialog() || endedBeforeRun_) {
        return result();
    }
    // Not exec(): hiding a dialog ends its exec() loop, and an application-
    // modal window blocks the tray icon's input. The run is our own loop
    // around the shown window and ends in done() only.
    QEventLoop loop;
    modalLoop_ = &loop;
    show();
    loop.exec();
    modalLoop_ = nullptr;
    return result();
}

void CDemo_QxDownloadDlg::done(int result) {
    if (modalLoop_ == nullptr) {
        endedBeforeRun_ = true;  // ended during initialisation: no modal run follows
    }
    QDialog::done(result);
    if (modalLoop_ != nullptr) {
        modalLoop_->exit(result);
    }
}

std::uint32_t CDemo_QxDownloadDlg::windowHandle() const {
    return channel_ != nullptr ? channel_->handle() : 0;
}

QWidget* CDemo_QxDownloadDlg::Control(int id) const {
    return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

void CDemo_QxDownloadDlg::SetStatusText(const QString& text) {
    // The report runs on the caller's thread; only the control's change is
    // carried over to the window's thread.
    if (text == QStringLiteral("更新检查失败!")) {
        SendStatisticsReport(6, nullptr);
    }
    auto apply = [this, text]() {
        statusLine_->setText(text.left(kStatusCapacity));
        update(statusLine_->geometry());  // the skin behind the transparent text
    };
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, apply, Qt::BlockingQueuedConnection);
        return;
    }
    apply();
}

QString CDemo_QxDownloadDlg::statusText() const {
    return statusLine_->text();
}

void CDemo_QxDownloadDlg::CreateControls() {
    auto named = [](QWidget* w, int id) {
        w->setObjectName(QStringLiteral("control%1").arg(id));
        return w;
    };
    minimiseButton_ = new ui::CxSkinButton(this);
    closeButton_ = new ui::CxSkinButton(this);
    saveDirectoryText_ = new ui::ElidedLabel(this);
    browseButton_ = new ui::CxSkinButton(this);
    startButton_ = new ui::CxSkinButton(this);
    websiteButton_ = new ui::CxSkinButton(this);
    statusLine_ = new QLabel(this);
    progressBar_ = new ui::CProgressCtrlST(this);
    picture_ = new QLabel(this);
    menuButton_ = new ui::CxSkinButton(this);
    textBox_ = new ui::CSkinEdit(this);
    unusedButton_ = new QPushButton(this);
    saveLabel_ = new QLabel(this);
    progressLabel_ = new QLabel(this);
    versionText_ = new QLabel(this);
    named(minimiseButton_, kMinimiseButton);
    named(closeButton_, kCloseButton);
    named(saveDirectoryText_, kSaveDirectoryText);
    named(browseButton_, kBrowseButton);
    named(startButton_, kStartButton);
    named(websiteButton_, kWebsiteButton);
    named(statusLine_, kStatusLine);
    named(progressBar_, kProgressBar);
    named(picture_, kPicture);
    named(menuButton_, kMenuButton);
    named(textBox_, kTextBox);
    named(unusedButton_, kUnusedButton);
    named(saveLabel_, kSaveLabel);
    named(progressLabel_, kProgressLabel);

    // Buttons report their number as a command, as dialog controls do.
    for (auto [button, id] : {std::pair{minimiseButton_, kMinimiseButton},
                              {closeButton_, kCloseButton},
                              {browseButton_, kBrowseButton},
                              {startButton_, kStartButton},
                              {websiteButton_, kWebsiteButton},
                              {menuButton_, kMenuButton}}) {
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QAbstractButton::clicked, this, [this, id = id]() { OnCommand(id); });
    }

    // Start and browse wait until the download information is ready.
    SetButtonsEnabled(false);

    // Colours: white on the skin for the status, progress text and labels;
    // black for the save directory, which sits on a light field.
    for (QWidget* w : {static_cast<QWidget*>(statusLine_), static_cast<QWidget*>(saveLabel_),
                       static_cast<QWidget*>(progressLabel_)}) {
        SetTextColour(w, Qt::white);
    }
    SetTextColour(saveDirectoryText_, Qt::black);
    statusLine_->setTextFormat(Qt::PlainText);

    // The program's version is drawn by the window, so a build of another
    // version shows its own; the skin leaves the place free.
    versionText_->setObjectName(QStringLiteral("versionText"));
    versionText_->setTextFormat(Qt::PlainText);
    versionText_->setText(QStringLiteral("版本 ") +
                          QString::fromStdU16String(std::u16string(kDownloaderVersion)));
    versionText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    versionText_->setFont(DialogFont(10, QFont::Normal));
    SetTextColour(versionText_, QColor(90, 104, 130));
    versionText_->setAttribute(Qt::WA_TransparentForMouseEvents);  // the skin drags under it
}

bool CDemo_QxDownloadDlg::OnInitDialog() {
    // Settings of the setting text.
    state_.settings = app::LoadWindowSettings();

    unusedButton_->hide();
    textBox_->hide();

    progressBar_->SetBitmap(ui::kProgressFill);
    progressBar_->SetRange(0, 100);
    progressBar_->SetPos(0);
    progressBar_->SetText(QStringLiteral("%1%").arg(0));

    state_.workDirectory = platform::AnsiToWide(config::LogDirectory());
    LoadSaveDirectory();

    // Start mode. The banner lines and first texts stay in this order. After
    // a failed update the worker only reads the download information: the
    // network is never waited on here.
    if (binStart_ || !updateFailed_) {
        if (binStart_) {
            diag::LogMessage(diag::LogId::kBannerBinRun);
        } else {
            diag::LogMessage(diag::LogId::kBannerRun);
        }
        SetButtonsEnabled(false);
        SetStatusText(binStart_ ? QStringLiteral("正在下载最新版本...")
                                : QStringLiteral("正在进行版本更新检查...."));
        StartModeWorker();
    } else {
        SetButtonsEnabled(false);
        StartModeWorker();
    }

    setWindowTitle(QString::fromStdU16String(state_.settings.productTitle) +
                   QStringLiteral("downloader"));
    resize(526, 410);
    setFixedSize(kSkinWidth, kSkinHeight);

    PlaceControls();
    SetControlFonts();
    SkinControls();
    picture_->setPixmap(QPixmap::fromImage(ui::LoadSkinImage(ui::kPicture, devicePixelRatioF())));
    ApplyWindowShape();
    CreateTrayIcon();
    statusTimer_ = startTimer(kStatusTimerMs);

    channel_ = new platform::WindowChannel(this);
    StoreWindowHandle();
    SendStatisticsReport(7, nullptr);

    // The program lives on in the tray while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    NoticeOpenFailures();
    // Dialogs leave the tray icon usable.
    qApp->installEventFilter(new app::WindowModalDialogs(this));
    if (!StartDownloadEngine()) {
        ShowStartFailureAndExit();
    }
    return true;
}

void CDemo_QxDownloadDlg::PlaceControls() {
    const struct {
        QWidget* w;
        QRect r;
    } layout[] = {
        {startButton_, {545, 379, 83, 22}},   {browseButton_, {545, 343, 83, 22}},
        {websiteButton_, {29, 77, 78, 27}},   {menuButton_, {590, 13, 23, 23}},
        {minimiseButton_, {561, 13, 23, 23}}, {closeButton_, {617, 13, 23, 23}},
        {progressLabel_, {0, 0, 0, 0}},       {saveDirectoryText_, {112, 345, 310, 16}},
        {picture_, {28, 114, 488, 189}},      {saveLabel_, {0, 0, 0, 0}},
        {statusLine_, {33, 417, 500, 16}},    {progressBar_, {107, 380, 406, 18}},
        {unusedButton_, {31, 74, 92, 36}},    {versionText_, {0, 436, kSkinWidth - 22, 12}},
    };
    for (const auto& item : layout) {
        item.w->setGeometry(item.r);
    }
}

void CDemo_QxDownloadDlg::SetControlFonts() {
    QFont base = progressLabel_->font();
    saveLabel_->setText(QStringLiteral("保存路径:"));
    progressLabel_->setText(QStringLiteral("下载进度:"));
    QFont bold = base;
    bold.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    bold.setWeight(QFont::Bold);
    saveLabel_->setFont(bold);
    progressLabel_->setFont(bold);
    QFont edit = base;
    edit.setPixelSize(16);
    edit.setWeight(QFont::Normal);
    textBox_->setFont(edit);
}

void CDemo_QxDownloadDlg::SkinControls() {
    using namespace ui;
    menuButton_->SetSkin(kMenuNormal, kMenuNormal, kMenuHover, kMenuNormal, 0, 0, 1, 0, 0);
    minimiseButton_->SetSkin(kMinimiseNormal, kMinimiseNormal, kMinimiseHover, kMinimiseNormal, 0,
                             0, 1, 0, 0);
    closeButton_->SetSkin(kCloseNormal, kCloseNormal, kCloseHover, kCloseNormal, 0, 0, 1, 0, 0);
    startButton_->SetSkin(kStartNormal, kStartNormal, kStartHover, kStartDisabled, 0, kStartMask, 1,
                          0, 0);
    browseButton_->SetSkin(kBrowseNormal, kBrowseNormal, kBrowseHover, kBrowseDisabled, 0,
                           kBrowseMask, 1, 0, 0);
    websiteButton_->SetSkin(kWebsiteNormal, kWebsiteNormal, kWebsiteHover, kWebsiteNormal, 0,
                            kWebsiteMask, 1, 0, 0);
}

void CDemo_QxDownloadDlg::ApplyWindowShape() {
    // The client rectangle minus every run of pure white in the shape bitmap.
    background_ = ui::LoadSkinImage(ui::kBackground);
    sharpBackground_ = QImage();
    QImage shape = ui::LoadSkinImage(ui::kWindowShape);
    QRegion client(rect());
    if (!shape.isNull()) {
        QRegion white = client - ui::RegionWithoutColour(shape, qRgb(255, 255, 255));
        white &= QRegion(shape.rect());
        setMask(client - white);
    }
    update();
}

void CDemo_QxDownloadDlg::CreateTrayIcon() {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(QString::fromStdU16String(app::TrayTip(state_.settings.productTitle)));
    connect(
        tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            TrayEvent event = reason == QSystemTrayIcon::DoubleClick ? TrayEvent::kLeftDoubleClick
                              : reason == QSystemTrayIcon::Context   ? TrayEvent::kRightButtonUp
                                                                     : TrayEvent::kOther;
            ++trayHandlerDepth_;
            OnTrayNotification(kTrayIconId, event);
            --trayHandlerDepth_;
        });
    // Without a notification area (a bare X server, many desktops) the icon
    // waits for one: timer 1 shows it when it appears.
    if (platform::NotificationAreaAvailable()) {
        tray_->show();
    }
}

bool CDemo_QxDownloadDlg::TrayInUse() const {
    return tray_ != nullptr && platform::NotificationAreaAvailable();
}

void CDemo_QxDownloadDlg::RefreshTray() {
    if (tray_ == nullptr || leaving_) {
        return;
    }
    const bool available = platform::NotificationAreaAvailable();
    if (available != tray_->isVisible()) {
        tray_->setVisible(available);
    }
    if (!available && isHidden() && modalLoop_ != nullptr) {
        // Hidden into an area that has gone: back as an iconified window.
        showMinimized();
    }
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

void CDemo_QxDownloadDlg::ShowStartFailureAndExit() {
    platform::ShowMessageBox(this,
                             QStringLiteral("BT file initialization failed！\n\r Please confirm "
                                            "whether port[9005 to 9015]is in use！"),
                             QStringLiteral("Tips"), platform::kMbOk);
    diag::LogMessage(diag::LogId::kEngineStartFailed);
    report::FlushStatisticsReports(report::kReportExitWait);  // the start-up report
    diag::FlushLog();
    platform::EndProcess(0);
}

void CDemo_QxDownloadDlg::LoadSaveDirectory() {
    state_.saveDirectory = preferences_->LoadSaveDirectory();
    ShowSaveDirectory(state_.saveDirectory);
}

void CDemo_QxDownloadDlg::ShowSaveDirectory(const std::u16string& directory) {
    // Shown with its middle left out when too long; the text and the stored
    // value stay whole.
    saveDirectoryText_->SetWholeText(QString::fromStdU16String(directory));
}

void CDemo_QxDownloadDlg::PrepareDownload(std::optional<config::PackageFileTable> information) {
    char16_t size[ui::kFormatBufferSize];
    ui::FormatByteSize(state_.settings.packageSize, size);
    SetStatusText(
        QStringLiteral("预计下载包大小为%1，请选择足够的磁盘空间！下载时长视您的带宽而定！")
            .arg(QString::fromUtf16(size)));
    // Message 1027 and the buttons are the window's: off its thread, a blocking call.
    auto onWindow = [this, &information]() {
        information_ = std::move(information);
        if (OnDownloaderInfoMessage() == 1) {
            SetButtonsEnabled(true);
        }
    };
    if (QThread::currentThread() == thread()) {
        onWindow();
    } else {
        QMetaObject::invokeMethod(this, onWindow, Qt::BlockingQueuedConnection);
    }
}

void CDemo_QxDownloadDlg::SetButtonsEnabled(bool enabled) {
    startButton_->setEnabled(enabled);
    browseButton_->setEnabled(enabled);
}

void CDemo_QxDownloadDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isMinimized()) {
        QIcon icon = windowIcon();
        QRect r(QPoint(0, 0), QSize(32, 32));
        r.moveCenter(rect().center());
        icon.paint(&painter, r);
        return;
    }
    if (devicePixelRatioF() > 1.0 && sharpBackground_.isNull()) {
        sharpBackground_ = ui::LoadSkinImage(ui::kBackground, devicePixelRatioF());
    }
    const QImage& background = devicePixelRatioF() > 1.0 ? sharpBackground_ : background_;
    if (!background.isNull()) {
        painter.drawImage(QPoint(0, 0), background);
    }
}

void CDemo_QxDownloadDlg::timerEvent(QTimerEvent* event) {
    if (event->timerId() == statusTimer_) {
        RefreshTray();
    }
    if (event->timerId() == statusTimer_ && state_.currentTask.load() != nullptr) {
        UpdateStatus();
    }
    ui::CDialogSK::timerEvent(event);
}
