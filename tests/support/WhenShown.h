#pragma once
// Drives a modal window from inside its own event loop: polls until a
// visible top-level widget of type T shows,
// then runs an action on it once. A T still shown after the action is
// closed, so that a failed check never leaves a modal loop running.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace testing_support {

template <class T>
class WhenShown {
public:
    explicit WhenShown(std::function<void(T*)> act,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20))
        : act_(std::move(act)), timeout_(timeout) {
        QObject::connect(&timer_, &QTimer::timeout, [this]() { Poll(); });
        clock_.start();
        timer_.start(10);
    }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;

    bool seen() const { return seen_; }

private:
    static T* Find() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(w); found != nullptr && found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }

    void Poll() {
        T* found = Find();
        if (found == nullptr) {
            if (clock_.elapsed() > timeout_.count()) {
                timer_.stop();
            }
            return;
        }
        timer_.stop();
        seen_ = true;
        act_(found);
        if (found->isVisible()) {
            found->close();
        }
    }

    std::function<void(T*)> act_;
    std::chrono::milliseconds timeout_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool seen_ = false;
};

}  // namespace testing_support
