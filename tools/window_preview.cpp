// Renders the real main window into a PNG without any display, with chosen
// progress and one button hovered, to look at the skin's states:
//   window_preview <output.png> [percent] [hovered control number]
// Run it with a private HOME/XDG_CONFIG_HOME/TMPDIR (as tools/screenshot-window.sh
// does): the window writes its registry values and starts its engine on
// 127.0.0.1 like the program itself.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>

#include "app/KORUDownloadDlg.h"
#include "tools/PreviewWindow.h"
#include "ui/CProgressCtrlST.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_preview <output.png> [percent] [control]\n");
        return 2;
    }
    PreviewWindow window;
    app::StartOptions options;
    options.updateFailed = true;
    window.SetStartOptions(options);
    window.OnInitDialog();
    window.show();

    if (argc >= 3) {
        int percent = QString::fromLocal8Bit(argv[2]).toInt();
        auto* bar =
            static_cast<ui::CProgressCtrlST*>(window.Control(CDemo_QxDownloadDlg::kProgressBar));
        bar->SetPos(percent);
        bar->SetText(QStringLiteral("%1%").arg(percent));
    }
    if (argc >= 4) {
        if (QWidget* control = window.Control(QString::fromLocal8Bit(argv[3]).toInt())) {
            QMouseEvent move(QEvent::MouseMove, QPointF(10, 10),
                             control->mapToGlobal(QPointF(10, 10)), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(control, &move);
        }
    }
    QApplication::processEvents();

    // The window's shape as transparency.
    QImage shot(window.size(), QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    {
        QPainter painter(&shot);
        painter.setClipRegion(window.mask());
        painter.drawPixmap(0, 0, window.grab());
    }
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "window_preview: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
