// Test helper: starts a task, asks for its status file exactly as the
// torrent-finished event does, and leaves main at once. The test then looks
// for the file, which must have been written while the process ended.
//
//   engine_exit_save_helper TORRENT DIRECTORY STATUS_FILE
#include <cstdio>
#include <string>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s TORRENT DIRECTORY STATUS_FILE\n", argv[0]);
        return 2;
    }
    REZA_DeploymentOptions options;
    options.listenInterface = "127.0.0.1";
    REZA_SetDeploymentOptions(options);
    if (!REZA_Startup(REZA_StartupParams{}))
        return 1;
    const auto wide = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
    const std::u16string torrent = wide(argv[1]);
    const std::u16string dir = wide(argv[2]);
    const std::u16string status = wide(argv[3]);
    REZA_TaskHandle task = REZA_Downloader_Initialize(torrent.c_str(), dir.c_str(), status.c_str(),
                                                      1, 0, 0, 0, nullptr, 0, 0);
    reza::Downloader* d = task ? reza::BTKernel::Get(false)->Find(task) : nullptr;
    if (d == nullptr)
        return 1;
    d->SaveStatusFile(/*releasing=*/false, /*pauseFirst=*/true);
    std::puts("asked");
    return 0;
}
