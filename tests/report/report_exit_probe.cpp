// Posts one report to the URL given and ends the process the way the program
// ends after its run: report_exit_probe BASE_URL CODE
#include <cstdlib>

#include "app/CDemo_QxDownloadApp.h"
#include "config/StartupSettings.h"
#include "report/StatisticsReport.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    config::SetStatisticsUrl(argv[1]);
    report::PostStatisticsReport(std::atoi(argv[2]), nullptr);
    app::EndProcessAfterRun();
}
