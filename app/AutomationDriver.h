// Drives the program's own windows from a small script, for end-to-end tests of the real program
// (TALVORO_AUTOMATION names the script file) and for window tests that go through modal dialogs.
// It acts only on this process's widgets, found by window and control object names, from the
// event loop, so it also works inside a modal dialog's loop.
//
// Script: one step per line, "#" starts a comment.
//   click WINDOW/CONTROL        press and release the left mouse button on a button
//   select WINDOW/CONTROL N     make entry N current (combo box, page control, list)
//   wait WINDOW/CONTROL         until the control is shown and enabled
//   dump-list FILE              write the main window's list, one row a line, cells by tabs
//   grab WINDOW/CONTROL FILE    save what the screen shows of the control as PNG (also what
//                               another library drew into a native control's window)
//   pause MS                    let MS milliseconds pass
//   type WINDOW/CONTROL TEXT    put TEXT into a line edit, as if typed
//   quit                        close every window
// A step runs once its control is shown and enabled and, while a modal window is open, belongs to
// that window; a step that cannot run within the time limit fails the script.
#pragma once

#include <chrono>
#include <vector>

#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

namespace talvoro {

struct AutomationStep {
    enum class Kind { Click, Select, Wait, DumpList, Grab, Pause, Type, Quit };
    Kind kind = Kind::Click;
    QString window;
    QString control;
    QString argument;
    int lineNumber = 0;
};

// The steps of a script, or an error text naming the line that is wrong.
struct AutomationScript {
    std::vector<AutomationStep> steps;
    QString error;
};
AutomationScript ParseAutomationScript(const QString& text);

class AutomationDriver final : public QObject {
    Q_OBJECT
public:
    AutomationDriver(std::vector<AutomationStep> steps, std::chrono::milliseconds stepTimeout,
                     QObject* parent = nullptr);

    void Start();
    bool IsFinished() const { return isFinished_; }
    // Empty while running and after success.
    const QString& Failure() const { return failure_; }

signals:
    // After the last step, or at the first failure.
    void finished(bool isSuccess);

private:
    void Poll();
    // Runs the current step if it can run now; false to try again later.
    bool TryStep(const AutomationStep& step);
    QWidget* FindControl(const AutomationStep& step) const;
    void Finish(const QString& failure);

    std::vector<AutomationStep> steps_;
    std::chrono::milliseconds stepTimeout_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point stepStarted_;
    QTimer poll_;
    bool isFinished_ = false;
    QString failure_;
};

} // namespace talvoro
