#include <QApplication>

#include "app/CDemo_QxDownloadApp.h"
#include "platform/MessageBox.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    platform::InstallMessageBoxRecorderFromEnvironment();
    CDemo_QxDownloadApp theApp(app::CommandLineFromArguments(argc, argv));
    theApp.InitInstance();
    app::EndProcessAfterRun();
}
