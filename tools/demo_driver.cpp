// Runs the program as a user would, without a display: the real application
// object and main window on Qt's offscreen platform, with a robot that
// presses Start once the download information is ready, confirms the save
// directory, prints every new status line and, at the end, the result
// dialog's text. Exit status 0 when the result lists every package file as
// downloaded; 1 with the reason on any failure; 2 on a time-out.
//
//   demo_driver [--timeout SECONDS] [PROGRAM ARGUMENT...]
//
// Run it with the environment the program should use (scripts/run does).
// Any other argument is the program's own: its self-update starts the side
// file and then the new program with the arguments it gives them, and the
// driver is that program. Because those restarts carry none of the driver's
// options, two come from the environment as well:
//   DEMO_DRIVER_TIMEOUT=SECONDS  as --timeout (default 600)
//   DEMO_DRIVER_STAY=1           after the result, stay open (the tasks seed
//                                on) until the process is ended by a signal
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ProgramVersion.h"
#include "app/CDemo_QxDownloadApp.h"
#include "app/KORUDownloadDlg.h"
#include "app/StartMode.h"
#include "report/MachineId.h"

namespace {

constexpr const char* kResultTitle = "下载结果显示";
constexpr const char* kSavePathTitle = "文件保存目录确定";
constexpr const char* kSuccess = "下载成功";

class Robot : public QObject {
public:
    Robot(int timeoutSeconds, bool stay) : timeoutMs_(qint64{timeoutSeconds} * 1000), stay_(stay) {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this]() { Step(); });
        timer_.start(100);
    }
    int exitCode() const { return exitCode_; }

private:
    void Say(const QString& text) {
        std::printf("[%6.1f s] %s\n", static_cast<double>(clock_.elapsed()) / 1000.0,
                    text.toUtf8().constData());
        std::fflush(stdout);
    }
    [[noreturn]] void Fail(const QString& reason, int code = 1) {
        Say(QStringLiteral("FAILED: ") + reason);
        std::fflush(nullptr);
        std::_Exit(code);
    }
    static QAbstractButton* Button(QWidget* dialog, const QString& text) {
        for (auto* b : dialog->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->text().remove(QLatin1Char('&')) == text) {
                return b;
            }
        }
        return nullptr;
    }
    static QString TextOf(QWidget* dialog) {
        for (auto* e : dialog->findChildren<QPlainTextEdit*>()) {
            return e->toPlainText();
        }
        for (auto* e : dialog->findChildren<QTextEdit*>()) {
            return e->toPlainText();
        }
        for (auto* e : dialog->findChildren<QLineEdit*>()) {
            return e->text();
        }
        return {};
    }

    void Step() {
        if (!finished_ && clock_.elapsed() > timeoutMs_) {
            Fail(QStringLiteral("no result within %1 s").arg(timeoutMs_ / 1000), 2);
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<CDemo_QxDownloadDlg*>(w)) {
                Watch(window);
            } else if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                Answer(box);
            } else if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
                Handle(dialog);
            }
        }
    }

    void Watch(CDemo_QxDownloadDlg* window) {
        window_ = window;
        QString status = window->statusText();
        if (status != lastStatus_) {
            lastStatus_ = status;
            Say(status);
            if (status == QStringLiteral("失败...") ||
                status.startsWith(QStringLiteral("空间不足"))) {
                Fail(QStringLiteral("the download stopped: ") + status);
            }
            // The start controls stay disabled for the rest of such a run.
            if (status == QStringLiteral("更新检查失败!")) {
                Fail(QStringLiteral("the download cannot start: ") + status);
            }
        }
        QWidget* start = window->Control(CDemo_QxDownloadDlg::kStartButton);
        if (!started_ && start != nullptr && start->isEnabled()) {
            started_ = true;
            Say(QStringLiteral("-> Start"));
            // Outside this step: the confirmation runs its own loop.
            QTimer::singleShot(0, start,
                               [start]() { static_cast<QAbstractButton*>(start)->click(); });
        }
    }

    // The stand-in confirmation of the save directory is a message box; any
    // other box is a failure the user would see.
    void Answer(QMessageBox* box) {
        if (box->text().startsWith(QStringLiteral("下载的文件将保存到"))) {
            Say(QStringLiteral("-> confirm: ") + box->text().simplified());
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            QTimer::singleShot(0, ok, [ok]() { ok->click(); });
            return;
        }
        Fail(QStringLiteral("message box \"%1\": %2").arg(box->windowTitle(), box->text()));
    }

    void Handle(QDialog* dialog) {
        if (dialog->windowTitle() == QString::fromUtf8(kSavePathTitle)) {
            if (QAbstractButton* ok = Button(dialog, QStringLiteral("确定"))) {
                Say(QStringLiteral("-> confirm save directory: ") + TextOf(dialog));
                QTimer::singleShot(0, ok, [ok]() { ok->click(); });
            }
            return;
        }
        if (dialog->windowTitle() == QString::fromUtf8(kResultTitle) && !finished_) {
            finished_ = true;
            QString text = TextOf(dialog);
            Say(QStringLiteral("result:\n") + text);
            if (window_ != nullptr) {
                // The download information list, as the menu's "下载信息" shows it.
                app::DownloadInformation info;
                window_->GetDownloadInformation(&info);
                for (int i = 0; i < info.count && i < 8; ++i) {
                    const app::DownloadRecord& r = info.records[static_cast<std::size_t>(i)];
                    Say(QStringLiteral("file %1: %2, %3 of %4 in %5, average %6/S")
                            .arg(i + 1)
                            .arg(QString::fromUtf16(r.status), QString::fromUtf16(r.downloaded),
                                 QString::fromUtf16(r.fileSize), QString::fromUtf16(r.elapsed),
                                 QString::fromUtf16(r.averageSpeed)));
                }
            }
            std::uint32_t files = window_ != nullptr ? window_->state().packageFiles.fileCount : 0;
            int successes = text.count(QString::fromUtf8(kSuccess));
            exitCode_ = files > 0 && successes == static_cast<int>(files) ? 0 : 1;
            if (exitCode_ != 0) {
                Say(QStringLiteral("FAILED: %1 of %2 files downloaded").arg(successes).arg(files));
            }
            dialog->reject();
            if (stay_) {
                Say(QStringLiteral("staying open"));
                return;
            }
            // Leave as the user would, through the menu's exit: every task is
            // complete, so nothing asks.
            QTimer::singleShot(0, window_,
                               [w = window_]() { w->OnCommand(CDemo_QxDownloadDlg::kCmdExit); });
        }
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 timeoutMs_;
    bool stay_;
    CDemo_QxDownloadDlg* window_ = nullptr;
    QString lastStatus_;
    bool started_ = false;
    bool finished_ = false;
    int exitCode_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
    int timeout = 600;
    if (const char* text = std::getenv("DEMO_DRIVER_TIMEOUT"); text != nullptr && *text != 0) {
        timeout = std::atoi(text);
    }
    const char* stayText = std::getenv("DEMO_DRIVER_STAY");
    const bool stay = stayText != nullptr && std::strcmp(stayText, "1") == 0;
    // argv[0] and the program's own arguments, as the program gets them.
    std::vector<char*> program{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0) {
            if (i + 1 == argc || std::atoi(argv[i + 1]) <= 0) {
                std::fprintf(stderr,
                             "usage: demo_driver [--timeout SECONDS] [PROGRAM ARGUMENT...]\n");
                return 2;
            }
            timeout = std::atoi(argv[++i]);
        } else {
            program.push_back(argv[i]);
        }
    }
    if (timeout <= 0) {
        std::fprintf(stderr, "demo_driver: DEMO_DRIVER_TIMEOUT takes seconds above 0\n");
        return 2;
    }
    const std::u16string commandLine =
        app::CommandLineFromArguments(static_cast<int>(program.size()), program.data());
    // Which program runs, how it was started (the self-update's stages share
    // one output) and the machine identifier its statistics reports carry.
    std::printf("[   0.0 s] program %s, pid %d, machine %s, arguments:",
                QString::fromStdU16String(std::u16string(kDownloaderVersion)).toUtf8().constData(),
                static_cast<int>(getpid()), report::MachineIdText().c_str());
    for (std::size_t i = 1; i < program.size(); ++i) {
        std::printf(" %s", program[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Robot robot(timeout, stay);
    CDemo_QxDownloadApp theApp(commandLine);
    theApp.InitInstance();
    return robot.exitCode();
}
