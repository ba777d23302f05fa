#pragma once
// A dialog blocks only the window that owns it, not the whole program: the
// tray icon, a top-level window of its own, keeps answering while a dialog
// is open, so that the user can bring the window back or leave. Installed
// once on the application; dialogs run with exec() as before.
#include <QObject>

namespace app {

class WindowModalDialogs : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace app
