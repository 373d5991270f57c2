#include "ListStateKeeper.h"

#include "AddFiles.h"

#include <utility>

namespace talvoro {

ListStateKeeper::ListStateKeeper(BatchController& controller, ListStateFile file, Deferrer defer,
                                 LogSink log)
    : controller_(controller), file_(std::move(file)), defer_(std::move(defer)),
      log_(std::move(log)), self_(std::make_shared<ListStateKeeper*>(this)) {
    controller_.AddObserver(this);
}

ListStateKeeper::~ListStateKeeper() {
    controller_.RemoveObserver(this);
    *self_ = nullptr;
    SaveIfPending();
}

std::size_t ListStateKeeper::Restore() {
    if (!lock_) {
        std::string error;
        lock_ = ListStateLock::Acquire(file_.Folder(), error);
        if (!lock_) {
            if (log_) {
                log_(error + ": this window's conversion list is not kept");
            }
            return 0;
        }
    }
    ListStateFile::LoadOutcome loaded = file_.Load();
    if (!loaded.logLine.empty() && log_) {
        log_(loaded.logLine);
    }
    if (loaded.result != ListStateReadResult::Read) {
        return 0;
    }
    for (const std::string& line : PrepareRestoredRows(loaded.state)) {
        if (log_) {
            log_(line);
        }
    }
    isRestoring_ = true;
    const std::size_t listed = controller_.RestoreRows(loaded.state);
    isRestoring_ = false;
    // What an add does first: the restored rows must convert without one.
    if (listed > 0 && !EnsureEngineLibraries(controller_.Engine()) && log_) {
        log_(controller_.Engine().LastErrMsg());
    }
    // The file is written back at once: the rows it held under way are no longer so, and their
    // outputs are gone.
    isSavePending_ = true;
    SaveIfPending();
    return listed;
}

void ListStateKeeper::ListChanged() {
    if (!lock_ || isRestoring_ || isSavePending_) {
        return;
    }
    isSavePending_ = true;
    if (!defer_) {
        SaveIfPending();
        return;
    }
    defer_([self = std::weak_ptr<ListStateKeeper*>(self_)] {
        if (const auto keeper = self.lock(); keeper && *keeper != nullptr) {
            (*keeper)->SaveIfPending();
        }
    });
}

void ListStateKeeper::SaveIfPending() {
    if (!lock_ || !isSavePending_) {
        return;
    }
    isSavePending_ = false;
    Save();
}

void ListStateKeeper::Save() {
    std::string error;
    if (file_.Save(controller_.SnapshotState(), error)) {
        lastError_.clear();
        return;
    }
    // Once per cause: a full disk would otherwise fill the log with the same line.
    if (error != lastError_ && log_) {
        log_("the conversion list could not be saved: " + error);
    }
    lastError_ = error;
}

} // namespace talvoro
