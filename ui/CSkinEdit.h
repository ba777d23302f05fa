#pragma once
// A text box with a fixed lilac background that ignores the keyboard, mouse
// moves, double clicks and the context menu; it only shows its text.
#include <QLineEdit>

namespace ui {

class CSkinEdit : public QLineEdit {
    Q_OBJECT
public:
    static const QColor kBackground;  // RGB(206, 191, 227)

    explicit CSkinEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace ui
