// Opens one of the main menu's dialogs over the real main window on the
// current display and keeps it open until the process is ended, for
// screenshots (tools/screenshot-dialogs.sh):
//   dialog_preview settings|information
// The window shows an upload limit of 100 KB/s and three package files in
// different states. Run it with a private HOME/XDG_CONFIG_HOME/TMPDIR: the
// window writes its registry values and starts its engine on 127.0.0.1.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/DownloadInformation.h"
#include "app/KORUDownloadDlg.h"
#include "tools/PreviewWindow.h"

namespace {

template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
    const std::size_t n = std::min(text.size(), N - 1);
    std::copy_n(text.begin(), n, field);
    field[n] = u'\0';
}

void FillSamples(app::MainWindowState& state) {
    state.preferences.IsUploadLimit = 1;
    state.preferences.UploadLimit = 100;
    const char16_t* const urls[] = {u"http://127.0.0.1:18931/package/game.part1.bin",
                                    u"http://127.0.0.1:18931/package/game.part2.bin",
                                    u"http://127.0.0.1:18931/package/game.part3.bin"};
    config::PackageFileTable& files = state.packageFiles;
    files.fileCount = 3;
    for (std::size_t i = 0; i < 3; ++i) {
        std::u16string_view url = urls[i];
        std::copy(url.begin(), url.end(), files.curUrl[i].begin());
    }
    app::DownloadInformation& info = state.downloadInformation;
    app::ResetDownloadInformation(info, files);
    const struct {
        const char16_t *status, *size, *downloaded, *elapsed, *speed;
    } shown[] = {{u"Finished", u"1.20 GB", u"1.20 GB", u"00:12:40", u"1.62 MB"},
                 {u"Downloading", u"1.20 GB", u"512.00 MB", u"00:05:21", u"1.59 MB"}};
    for (std::size_t i = 0; i < std::size(shown); ++i) {
        app::DownloadRecord& r = info.records[i];
        Put(r.status, shown[i].status);
        Put(r.fileSize, shown[i].size);
        Put(r.downloaded, shown[i].downloaded);
        Put(r.elapsed, shown[i].elapsed);
        Put(r.averageSpeed, shown[i].speed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int command = 0;
    if (argc >= 2 && std::strcmp(argv[1], "settings") == 0) {
        command = CDemo_QxDownloadDlg::kCmdSettings;
    } else if (argc >= 2 && std::strcmp(argv[1], "information") == 0) {
        command = CDemo_QxDownloadDlg::kCmdInformation;
    } else {
        std::fprintf(stderr, "usage: dialog_preview settings|information\n");
        return 2;
    }
    PreviewWindow window;
    app::StartOptions options;
    options.updateFailed = true;
    window.SetStartOptions(options);
    window.OnInitDialog();
    FillSamples(window.state());
    window.move(0, 0);
    window.show();
    // The same command the menu entry sends; it returns when the dialog ends.
    QTimer::singleShot(300, &window, [&window, command]() {
        window.OnCommand(command);
        QApplication::quit();
    });
    return app.exec();
}
