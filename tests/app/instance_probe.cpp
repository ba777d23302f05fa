// Runs the real application object and reports on standard output what its
// main window does: "READY ..." once the window is up, "SHOWN" when another
// start asked it to come forward (the window then ends), "END" when the
// application object returns, before the process ends as the program's does.
// With PROBE_QUIT_WHEN_READY=1 the window ends as soon as it is up.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/CDemo_QxDownloadApp.h"
#include "app/KORUDownloadDlg.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "platform/WindowChannel.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    platform::InstallMessageBoxRecorderFromEnvironment();
    bool quitWhenReady = qEnvironmentVariable("PROBE_QUIT_WHEN_READY") == QLatin1String("1");

    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dlg = qobject_cast<CDemo_QxDownloadDlg*>(w);
            if (dlg == nullptr || !dlg->isVisible()) {
                continue;
            }
            poll.stop();
            std::printf("READY handle=%u bin=%d failed=%d url=%s work=%s\n", dlg->windowHandle(),
                        dlg->binStart() ? 1 : 0, dlg->updateFailed() ? 1 : 0,
                        platform::WideToUtf8(dlg->updateUrl()).c_str(),
                        platform::WideToUtf8(dlg->workDirectory()).c_str());
            std::fflush(stdout);
            if (quitWhenReady) {
                dlg->done(0);
                return;
            }
            auto* channel = dlg->findChild<platform::WindowChannel*>();
            if (channel != nullptr) {
                QObject::connect(channel, &platform::WindowChannel::showRequested, dlg, [dlg]() {
                    std::printf("SHOWN\n");
                    std::fflush(stdout);
                    dlg->done(0);
                });
            }
            return;
        }
    });
    poll.start();

    CDemo_QxDownloadApp theApp(app::CommandLineFromArguments(argc, argv));
    theApp.InitInstance();
    std::printf("END\n");
    std::fflush(stdout);
    app::EndProcessAfterRun();
}
