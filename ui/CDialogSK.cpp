#include "ui/CDialogSK.h"

#include <QMouseEvent>
#include <QWindow>

namespace ui {

CDialogSK::CDialogSK(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

void CDialogSK::mousePressEvent(QMouseEvent* event) {
    // Presses on child controls never reach here; only the surface moves the window.
    if (easyMove_ && event->button() == Qt::LeftButton) {
        // The window manager moves the window when it can; otherwise follow the mouse.
        QWindow* window = windowHandle();
        if (window == nullptr || !window->startSystemMove()) {
            dragging_ = true;
            grabOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CDialogSK::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - grabOffset_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void CDialogSK::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

}  // namespace ui
