#pragma once
// A spinner beside a text box: its arrows (and the Up and Down keys in the
// text box) step the box's whole number by one within the spinner's range
// and write the new number back into the box.
#include <QWidget>

class QLineEdit;
class QTimer;

namespace config {

class UpDownControl : public QWidget {
    Q_OBJECT
public:
    UpDownControl(QLineEdit* buddy, QWidget* parent);

    void SetRange(int lower, int upper);
    int lower() const { return lower_; }
    int upper() const { return upper_; }
    int position() const { return position_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Starts from the box's number when it is a whole number within the
    // range, else from the last position; stops at the range's ends.
    void Step(int delta);

    QLineEdit* buddy_;
    int lower_ = 0;
    int upper_ = 100;
    int position_ = 0;
    int held_ = 0;  // +1 or -1 while an arrow is held down
    QTimer* repeat_;
};

}  // namespace config
