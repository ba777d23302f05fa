#include "app/WindowModalDialogs.h"

#include <QDialog>
#include <QEvent>
#include <QWindow>

namespace app {

bool WindowModalDialogs::eventFilter(QObject* watched, QEvent* event) {
    // The show event comes before the window is mapped, while its modality
    // can still change; exec() has just made it application-modal.
    if (event->type() == QEvent::Show) {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog != nullptr && dialog->isWindow() && dialog->parentWidget() != nullptr &&
            dialog->windowModality() == Qt::ApplicationModal) {
            dialog->setWindowModality(Qt::WindowModal);
            // The native window already exists and took the old modality.
            if (QWindow* window = dialog->windowHandle(); window != nullptr) {
                window->setModality(Qt::WindowModal);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app
