/*
 * A small arrow widget tied to a line edit: each arrow click, or an Up/Down key in the edit, moves
 * a number within a range and writes it back as the edit's text. Holding the mouse repeats the
 * step, first after 400 ms and then every 60 ms. The edit's text is the real value, since a valid
 * in-range number typed there is taken up before each step.
 */
#include "config/UpDownControl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <algorithm>

namespace config {

namespace {

constexpr int kFirstRepeatMs = 400;
constexpr int kRepeatMs = 60;

}  // namespace

UpDownControl::UpDownControl(QLineEdit* buddy, QWidget* parent)
    : QWidget(parent), buddy_(buddy), repeat_(new QTimer(this)) {
    // With no focus, clicking the arrows leaves keyboard focus in the edit.
    setFocusPolicy(Qt::NoFocus);
    buddy_->installEventFilter(this);
    // The first timeout comes after 400 ms and drops the interval to 60 ms; each tick then steps
    // in the held direction.
    connect(repeat_, &QTimer::timeout, this, [this]() {
        repeat_->setInterval(kRepeatMs);
        Step(held_);
    });
}

void UpDownControl::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    // The position is clamped into the new range whichever bound is larger, so SetRange(10, 0)
    // keeps it within 0..10.
    position_ = std::clamp(position_, std::min(lower, upper), std::max(lower, upper));
    update();
}

QSize UpDownControl::sizeHint() const {
    return {16, buddy_->sizeHint().height()};
}

void UpDownControl::Step(int delta) {
    if (!isEnabled() || delta == 0) {
        return;
    }
    const int low = std::min(lower_, upper_);
    const int high = std::max(lower_, upper_);
    bool ok = false;
    // Typed text replaces the position only when it parses and lies in range: with range 0..4096,
    // "100" stepped up gives 101, while "5000" is ignored and the step starts from the previous
    // position.
    const int typed = buddy_->text().toInt(&ok);
    if (ok && typed >= low && typed <= high) {
        position_ = typed;
    }
    // A range given upside down counts down on the up arrow.
    const int direction = lower_ <= upper_ ? delta : -delta;
    position_ = std::clamp(position_ + direction, low, high);
    // Plain digits: the text box takes digits only.
    buddy_->setText(QString::number(position_));
}

void UpDownControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionSpinBox option;
    option.initFrom(this);
    option.frame = false;
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    option.stepEnabled = isEnabled()
                             ? (QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled)
                             : QAbstractSpinBox::StepNone;
    if (held_ > 0) {
        option.activeSubControls = QStyle::SC_SpinBoxUp;
        option.state |= QStyle::State_Sunken;
    } else if (held_ < 0) {
        option.activeSubControls = QStyle::SC_SpinBoxDown;
        option.state |= QStyle::State_Sunken;
    }
    style()->drawComplexControl(QStyle::CC_SpinBox, &option, &painter, this);
}

void UpDownControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The upper half steps up: on a control 20 pixels high, a press at y = 9 gives +1 and one at y
    // = 10 gives -1.
    held_ = event->position().y() < height() / 2.0 ? 1 : -1;
    Step(held_);
    // start() resets the interval to 400 ms, replacing the 60 ms left over from the previous hold.
    repeat_->start(kFirstRepeatMs);
    update();
}

void UpDownControl::mouseReleaseEvent(QMouseEvent*) {
    held_ = 0;
    repeat_->stop();
    update();
}

void UpDownControl::changeEvent(QEvent* event) {
    // Disabling the control mid-hold stops the repetition and clears the sunken arrow.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        held_ = 0;
        repeat_->stop();
    }
    QWidget::changeEvent(event);
}

bool UpDownControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            // The key is consumed, so the edit does not also move its cursor.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace config
