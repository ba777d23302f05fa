#include <QApplication>
#include <cstdio>

#include "app/CDemo_QxDownloadApp.h"
#include "app/ConsoleAnswer.h"
#include "app/ScreenFit.h"
#include "platform/MessageBox.h"

int main(int argc, char** argv) {
    // Answered without a display: nothing of the window is needed.
    if (auto answer = app::ConsoleAnswer(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    // Without a display the toolkit would abort; a mistyped option is the
    // user's to correct.
    if (!app::DisplayAvailable()) {
        if (auto usage = app::UnknownOptionUsage(argc, argv)) {
            std::fputs(usage->c_str(), stderr);
            return 2;
        }
    }
    app::FitScaleToPrimaryScreen(argc, argv);
    QApplication application(argc, argv);
    platform::InstallMessageBoxRecorderFromEnvironment();
    CDemo_QxDownloadApp theApp(app::CommandLineFromArguments(argc, argv));
    theApp.InitInstance();
    app::EndProcessAfterRun();
}
