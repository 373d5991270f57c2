// What the desktop learns of a batch: it is asked not to suspend while the batch converts, it
// shows the whole batch's progress and the rows left on the program's taskbar entry, and it gets
// a notification when the batch ends. The desktop side of each is a small interface; the program
// implements them over D-Bus (app/DesktopBatchServices.h), tests with fakes.
//
// When each is made:
// - sleep: held from the start or resume of a batch until its pause, stop or end;
// - taskbar: shown from the start with every progress report, cleared at the end;
// - notification: one at the end of a batch the user did not stop with "停止" (a batch ended by
//   "当前文件完成后停止" is reported: the files it converted are done).
//
// User-interface thread only. Register with the controller (AddObserver) for its life.
#pragma once

#include "BatchController.h"

#include <functional>
#include <string>
#include <string_view>

namespace talvoro {

inline constexpr std::string_view kSleepInhibitReason = "正在转换视频文件";
inline constexpr std::string_view kNotificationFinishedTitle = "转换完成";
inline constexpr std::string_view kNotificationWithFailuresTitle = "转换结束";
inline constexpr std::string_view kNotificationOpenFolderAction = "打开输出文件夹";

class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    // Asks the desktop not to suspend, for `reason`. False when no inhibitor is available.
    virtual bool Inhibit(std::string_view reason) = 0;
    // Ends the request; nothing happens when none is held.
    virtual void Release() = 0;
};

struct BatchEndNotice {
    std::string title;
    std::string body;
    int finishedCount = 0;
    int failedCount = 0;
    // Offered as the notification's action where the server has actions.
    std::string outputFolder;
};

class BatchNotifier {
public:
    virtual ~BatchNotifier() = default;
    // Without a notification server nothing happens; that is no error.
    virtual void Notify(const BatchEndNotice& notice) = 0;
};

class TaskbarProgress {
public:
    virtual ~TaskbarProgress() = default;
    // fraction 0 to 1; rowsLeft shown as the entry's count.
    virtual void Show(double fraction, int rowsLeft) = 0;
    virtual void Clear() = 0;
};

// "成功转换 N 个文件，M 个失败。" (the second part only when some failed).
std::string BatchEndBody(int finishedCount, int failedCount);

class BatchDesktopSignals final : public BatchObserver {
public:
    using LogSink = std::function<void(const std::string&)>;

    BatchDesktopSignals(BatchController& controller, SleepInhibitor& inhibitor,
                        BatchNotifier& notifier, TaskbarProgress& taskbar, LogSink log);
    // Releases what it holds.
    ~BatchDesktopSignals() override;
    BatchDesktopSignals(const BatchDesktopSignals&) = delete;
    BatchDesktopSignals& operator=(const BatchDesktopSignals&) = delete;

    bool IsInhibiting() const { return isInhibiting_; }

    void StateChanged(BatchState state) override;
    void ProgressChanged() override;
    void BatchEnded(const BatchSummary& summary) override;

private:
    void ShowProgress();
    void ReleaseSleep();

    BatchController& controller_;
    SleepInhibitor& inhibitor_;
    BatchNotifier& notifier_;
    TaskbarProgress& taskbar_;
    LogSink log_;
    bool isInhibiting_ = false;
    bool isTaskbarShown_ = false;
    bool isNoInhibitorLogged_ = false;
};

} // namespace talvoro
