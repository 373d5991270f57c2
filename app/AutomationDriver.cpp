/*
 * Reads and runs a line-based UI test script. ParseAutomationScript turns the text into steps, one
 * command per line, with '#' starting a comment. The driver then polls every 50 ms, trying the
 * current step until it succeeds or until more than the step timeout has passed since that step
 * began. Controls are found by window and object name, and only when they are visible, enabled and
 * not behind a modal window. Finish stops the timer, stores the failure text and emits finished
 * with true only when that text is empty.
 */
#include "AutomationDriver.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>

namespace talvoro {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Searches only top-level widgets by object name and returns the first match.
QWidget* FindWindow(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name) {
            return window;
        }
    }
    return nullptr;
}

// Sends a press and then a release at the widget's centre synchronously. The release carries
// Qt::NoButton as the button state because no button is held after it.
void SendClick(QWidget& widget) {
    const QPointF centre = QRectF(widget.rect()).center();
    const QPointF global = widget.mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}
} // namespace

AutomationScript ParseAutomationScript(const QString& text) {
    AutomationScript script;
    const QStringList lines = text.split(u'\n');
    // Line numbers are 1-based so that error messages match the script as written.
    for (int number = 1; number <= lines.size(); ++number) {
        const QString line = lines[number - 1].section(u'#', 0, 0).trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const QString command = line.section(u' ', 0, 0, QString::SectionSkipEmpty);
        const QString rest = line.section(u' ', 1, -1, QString::SectionSkipEmpty);
        AutomationStep step;
        step.lineNumber = number;
        // Splits at the first '/': "Form1/OKButton" gives window "Form1" and control "OKButton".
        // Everything after that slash becomes the control, and both parts must be non-empty.
        const auto takePath = [&](const QString& path) {
            step.window = path.section(u'/', 0, 0);
            step.control = path.section(u'/', 1);
            return !step.window.isEmpty() && !step.control.isEmpty();
        };
        bool isValid = true;
        if (command == u"click" || command == u"wait") {
            step.kind =
                command == u"click" ? AutomationStep::Kind::Click : AutomationStep::Kind::Wait;
            // A click or wait takes exactly one path, so "click Form1/OKButton extra" is refused.
            isValid = takePath(rest) && !rest.contains(u' ');
        } else if (command == u"select") {
            step.kind = AutomationStep::Kind::Select;
            bool isNumber = false;
            // For "select Form1/Combo 2" the path is "Form1/Combo" and the argument "2", which
            // must parse as an integer.
            step.argument = rest.section(u' ', 1, 1, QString::SectionSkipEmpty);
            step.argument.toInt(&isNumber);
            isValid = takePath(rest.section(u' ', 0, 0, QString::SectionSkipEmpty)) && isNumber;
        } else if (command == u"dump-list") {
            step.kind = AutomationStep::Kind::DumpList;
            step.argument = rest;
            isValid = !rest.isEmpty();
        } else if (command == u"grab") {
            step.kind = AutomationStep::Kind::Grab;
            step.argument = rest.section(u' ', 1, -1, QString::SectionSkipEmpty);
            isValid = takePath(rest.section(u' ', 0, 0, QString::SectionSkipEmpty)) &&
                      !step.argument.isEmpty();
        } else if (command == u"type") {
            step.kind = AutomationStep::Kind::Type;
            step.argument = rest.section(u' ', 1, -1, QString::SectionSkipEmpty);
            // Unlike grab, type accepts an empty argument, which leaves the field empty.
            isValid = takePath(rest.section(u' ', 0, 0, QString::SectionSkipEmpty));
        } else if (command == u"pause") {
            step.kind = AutomationStep::Kind::Pause;
            step.argument = rest;
            bool isNumber = false;
            // Negative pauses are refused: "pause -5" parses, but -5 fails the >= 0 test.
            isValid = rest.toInt(&isNumber) >= 0 && isNumber;
        } else if (command == u"quit") {
            step.kind = AutomationStep::Kind::Quit;
            isValid = rest.isEmpty();
        } else {
            isValid = false;
        }
        if (!isValid) {
            // Any unreadable line discards every step read so far, so a script either parses whole
            // or not at all.
            script.steps.clear();
            script.error = QStringLiteral("line %1: cannot read \"%2\"").arg(number).arg(line);
            return script;
        }
        script.steps.push_back(step);
    }
    return script;
}

AutomationDriver::AutomationDriver(std::vector<AutomationStep> steps,
                                   std::chrono::milliseconds stepTimeout, QObject* parent)
    : QObject(parent), steps_(std::move(steps)), stepTimeout_(stepTimeout) {
    poll_.setInterval(kPollInterval);
    connect(&poll_, &QTimer::timeout, this, &AutomationDriver::Poll);
}

void AutomationDriver::Start() {
    // Resets all progress, so Start may be called again to rerun the same steps.
    next_ = 0;
    isFinished_ = false;
    failure_.clear();
    stepStarted_ = std::chrono::steady_clock::now();
    poll_.start();
}

void AutomationDriver::Poll() {
    if (isFinished_) {
        return;
    }
    // One step per turn of the loop: a click may open a modal window that the next step needs.
    if (next_ < steps_.size()) {
        const AutomationStep& step = steps_[next_];
        // A step that is not yet possible is retried on later ticks. The timeout counts from when
        // the step became current, not from Start.
        if (TryStep(step)) {
            ++next_;
            stepStarted_ = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stepStarted_ > stepTimeout_) {
            Finish(QStringLiteral("line %1: %2/%3 not ready in time")
                       .arg(step.lineNumber)
                       .arg(step.window, step.control));
            return;
        }
    }
    // The isFinished_ test keeps a failure already reported by TryStep from being followed by a
    // second, successful finish.
    if (next_ >= steps_.size() && !isFinished_) {
        Finish({});
    }
}

QWidget* AutomationDriver::FindControl(const AutomationStep& step) const {
    QWidget* window = FindWindow(step.window);
    if (window == nullptr) {
        return nullptr;
    }
    // findChild searches all descendants by object name. A hidden or disabled match counts as not
    // found, so the step keeps waiting.
    QWidget* control = window->findChild<QWidget*>(step.control);
    if (control == nullptr || !control->isVisible() || !control->isEnabled()) {
        return nullptr;
    }
    // While a modal window is open only its own controls take input.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && control->window() != modal) {
        return nullptr;
    }
    return control;
}

bool AutomationDriver::TryStep(const AutomationStep& step) {
    switch (step.kind) {
    case AutomationStep::Kind::Click: {
        QWidget* control = FindControl(step);
        if (control == nullptr) {
            return false;
        }
        // Later steps start from the event loop again, after whatever the click opened.
        QTimer::singleShot(0, control, [control] { SendClick(*control); });
        return true;
    }
    case AutomationStep::Kind::Select: {
        QWidget* control = FindControl(step);
        if (control == nullptr) {
            return false;
        }
        const int entry = step.argument.toInt();
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            combo->setCurrentIndex(entry);
            // setCurrentIndex alone does not emit activated, which Qt emits only for user choices,
            // so it is emitted here to act like a user pick.
            emit combo->activated(entry);
        } else if (auto* pages = qobject_cast<QTabWidget*>(control)) {
            pages->setCurrentIndex(entry);
        } else if (auto* list = qobject_cast<QListWidget*>(control)) {
            list->setCurrentRow(entry);
        } else {
            Finish(QStringLiteral("line %1: %2 has no entries")
                       .arg(step.lineNumber)
                       .arg(step.control));
        }
        return true;
    }
    case AutomationStep::Kind::Wait:
        return FindControl(step) != nullptr;
    case AutomationStep::Kind::DumpList: {
        // Always reads the view named AdvListView1 in the window named Form1. The step waits until
        // that view exists and has a model.
        QWidget* window = FindWindow(QStringLiteral("Form1"));
        auto* view = window != nullptr
                         ? window->findChild<QAbstractItemView*>(QStringLiteral("AdvListView1"))
                         : nullptr;
        if (view == nullptr || view->model() == nullptr) {
            return false;
        }
        QFile file(step.argument);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            Finish(
                QStringLiteral("line %1: cannot write %2").arg(step.lineNumber).arg(step.argument));
            return true;
        }
        const QAbstractItemModel& model = *view->model();
        for (int row = 0; row < model.rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model.columnCount(); ++column) {
                cells << model.index(row, column).data().toString();
            }
            // Writes one UTF-8 line per row, with cells separated by tabs; the file is truncated
            // first.
            file.write((cells.join(u'\t') + u'\n').toUtf8());
        }
        return true;
    }
    case AutomationStep::Kind::Grab: {
        QWidget* control = FindControl(step);
        if (control == nullptr) {
            return false;
        }
        // From the screen, not from Qt's painting: a native control may hold another library's
        // picture.
        QScreen* screen = control->screen();
        const QPoint origin = control->mapToGlobal(QPoint(0, 0));
        // Grabs the control's on-screen rectangle at its global position.
        const QPixmap picture =
            screen->grabWindow(0, origin.x(), origin.y(), control->width(), control->height());
        // The picture is always written as PNG, whatever the file name's extension.
        if (!picture.save(step.argument, "PNG")) {
            Finish(
                QStringLiteral("line %1: cannot write %2").arg(step.lineNumber).arg(step.argument));
        }
        return true;
    }
    case AutomationStep::Kind::Type: {
        auto* edit = qobject_cast<QLineEdit*>(FindControl(step));
        if (edit == nullptr) {
            return false;
        }
        // Focus is set before the text is replaced, as a user would first click into the field.
        edit->setFocus();
        edit->clear();
        edit->insert(step.argument);
        return true;
    }
    case AutomationStep::Kind::Pause:
        // Succeeds once the given number of milliseconds has passed since this step became
        // current.
        return std::chrono::steady_clock::now() - stepStarted_ >=
               std::chrono::milliseconds(step.argument.toInt());
    case AutomationStep::Kind::Quit:
        // Quit waits until no modal window is open; the close itself is queued so that it runs
        // outside this poll.
        if (QApplication::activeModalWidget() != nullptr) {
            return false;
        }
        QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
        return true;
    }
    return false;
}

void AutomationDriver::Finish(const QString& failure) {
    poll_.stop();
    isFinished_ = true;
    failure_ = failure;
    emit finished(failure.isEmpty());
}

} // namespace talvoro
