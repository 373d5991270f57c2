// Small helpers of the dialog window tests.
#pragma once

#include <functional>
#include <string_view>

#include <QApplication>
#include <QComboBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace talvoro::testing {

inline QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a user's pick in a drop-down list does: the entry becomes current and `activated` fires.
// Returns false when the list has no such entry.
inline bool PickEntry(QComboBox& list, const QString& text) {
    const int position = list.findText(text);
    if (position < 0) {
        return false;
    }
    list.setCurrentIndex(position);
    emit list.activated(position);
    return true;
}

// Runs `step` from the event loop once `window` is visible and modal-active, so a test can drive
// a dialog that is inside its own exec(). Gives up (leaving the loop to the test's own guard)
// after a bounded number of turns of the loop.
inline void WhenShown(QWidget& window, std::function<void()> step, int turnsLeft = 2000) {
    QTimer::singleShot(0, &window, [&window, step = std::move(step), turnsLeft]() mutable {
        if (window.isVisible() && QApplication::activeModalWidget() == &window) {
            step();
        } else if (turnsLeft > 0) {
            WhenShown(window, std::move(step), turnsLeft - 1);
        }
    });
}

// A test that drives modal dialogs must never hang the suite: when its steps go wrong and a
// dialog stays open, this closes every modal window after a generous time and says so.
class ModalGuard {
public:
    explicit ModalGuard(int milliseconds = 30000) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            hasFired_ = true;
            while (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
                modal->hide();
            }
        });
        timer_.start(milliseconds);
    }
    bool HasFired() const { return hasFired_; }

private:
    QTimer timer_;
    bool hasFired_ = false;
};

} // namespace talvoro::testing
