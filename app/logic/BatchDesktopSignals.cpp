/*
 * Turns the batch controller's observer callbacks into desktop effects: a sleep inhibition held
 * only while the state is Converting, taskbar progress redrawn during Converting or Paused, and a
 * notification at the end of a batch. The flags isInhibiting_ and isTaskbarShown_ record what is
 * currently held. Release and clearing therefore happen once, whether they come from a state
 * change, the end of the batch or the destructor.
 */
#include "BatchDesktopSignals.h"

namespace talvoro {

std::string BatchEndBody(int finishedCount, int failedCount) {
    std::string body = "成功转换 " + std::to_string(finishedCount) + " 个文件";
    // The failure clause appears only for a positive count: 3 and 0 give "成功转换 3 个文件。", while 3
    // and 2 give "成功转换 3 个文件，2 个失败。".
    if (failedCount > 0) {
        body += "，" + std::to_string(failedCount) + " 个失败";
    }
    return body + "。";
}

BatchDesktopSignals::BatchDesktopSignals(BatchController& controller, SleepInhibitor& inhibitor,
                                         BatchNotifier& notifier, TaskbarProgress& taskbar,
                                         LogSink log)
    : controller_(controller), inhibitor_(inhibitor), notifier_(notifier), taskbar_(taskbar),
      log_(std::move(log)) {
    // The destructor removes this observer before releasing anything, pairing with this
    // registration.
    controller_.AddObserver(this);
}

BatchDesktopSignals::~BatchDesktopSignals() {
    controller_.RemoveObserver(this);
    ReleaseSleep();
    if (isTaskbarShown_) {
        taskbar_.Clear();
    }
}

void BatchDesktopSignals::ReleaseSleep() {
    if (isInhibiting_) {
        inhibitor_.Release();
        isInhibiting_ = false;
    }
}

void BatchDesktopSignals::StateChanged(BatchState state) {
    // Paused, like every other non-converting state, drops the inhibition but leaves the taskbar
    // entry shown.
    if (state != BatchState::Converting) {
        ReleaseSleep();
        return;
    }
    // A failed Inhibit leaves the flag false, so every later Converting state, such as a resume,
    // tries again.
    if (!isInhibiting_) {
        isInhibiting_ = inhibitor_.Inhibit(kSleepInhibitReason);
        // The batch runs all the same; said once, not at every resume.
        if (!isInhibiting_ && !isNoInhibitorLogged_ && log_) {
            log_("no sleep inhibitor on this desktop: the computer may suspend during the batch");
            isNoInhibitorLogged_ = true;
        }
    }
    ShowProgress();
}

void BatchDesktopSignals::ProgressChanged() {
    // Reports while paused still redraw the taskbar; reports in any other state are ignored.
    if (controller_.State() == BatchState::Converting ||
        controller_.State() == BatchState::Paused) {
        ShowProgress();
    }
}

void BatchDesktopSignals::ShowProgress() {
    const OverallProgress progress = controller_.BatchProgress();
    taskbar_.Show(progress.fraction, progress.rowsLeft);
    isTaskbarShown_ = true;
}

void BatchDesktopSignals::BatchEnded(const BatchSummary& summary) {
    ReleaseSleep();
    if (isTaskbarShown_) {
        taskbar_.Clear();
        isTaskbarShown_ = false;
    }
    // Sleep and the taskbar are released even for a stopped batch; only the notification is
    // skipped.
    if (summary.wasStopped) {
        return;
    }
    BatchEndNotice notice;
    notice.finishedCount = summary.finishedCount;
    notice.failedCount = summary.failedCount;
    notice.title = std::string(summary.failedCount > 0 ? kNotificationWithFailuresTitle
                                                       : kNotificationFinishedTitle);
    notice.body = BatchEndBody(summary.finishedCount, summary.failedCount);
    notice.outputFolder = summary.outputFolder;
    notifier_.Notify(notice);
}

} // namespace talvoro
