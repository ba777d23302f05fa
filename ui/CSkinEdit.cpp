/*
 * A line edit that only shows text. The constructor sets the lilac base colour and blocks the
 * context menu. The overrides swallow keys, mouse moves and double clicks without passing them on,
 * so the user cannot type over the text or drag-select it.
 */
#include "ui/CSkinEdit.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

const QColor CSkinEdit::kBackground(206, 191, 227);

CSkinEdit::CSkinEdit(QWidget* parent) : QLineEdit(parent) {
    QPalette p = palette();
    p.setColor(QPalette::Base, kBackground);
    setPalette(p);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Every change repaints the whole box, so no stale text stays behind.
    connect(this, &QLineEdit::textChanged, this, [this]() { update(); });
}

void CSkinEdit::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void CSkinEdit::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void CSkinEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void CSkinEdit::mouseReleaseEvent(QMouseEvent* event) {
    update();
    QLineEdit::mouseReleaseEvent(event);
}

void CSkinEdit::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
}

}  // namespace ui
