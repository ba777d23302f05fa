#pragma once
// A borderless dialog that the user moves by dragging its own surface (not
// its child controls).
#include <QDialog>
#include <QPoint>

namespace ui {

class CDialogSK : public QDialog {
    Q_OBJECT
public:
    explicit CDialogSK(QWidget* parent = nullptr);

    bool easyMove() const { return easyMove_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool easyMove_ = true;  // set once, never cleared
    bool dragging_ = false;
    QPoint grabOffset_;
};

}  // namespace ui
