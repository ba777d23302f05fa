#pragma once
// The application object: reads the built-in settings, starts the log, tells
// the start modes apart, lets one ordinary instance run and runs the main
// window until it ends.
#include <string>

#include "app/StartMode.h"

class CDemo_QxDownloadApp {
public:
    explicit CDemo_QxDownloadApp(std::u16string commandLine);

    // Runs the whole program; false in every case, as the process ends after it.
    bool InitInstance();

private:
    std::u16string commandLine_;
};

namespace app {

// Ends the process once InitInstance has returned. Workers may still run (a
// version check can be inside ten fetch attempts of up to a minute each):
// they are not waited for, and no static destructor runs under them. The
// exit sequence has released the current task, which saved its status file;
// the log is written out first.
[[noreturn]] void EndProcessAfterRun();

}  // namespace app
