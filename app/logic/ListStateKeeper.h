// Keeps the conversion list in its state file: restores it once at start-up and saves it after
// every change. Changes are coalesced: a change asks `defer` to run one save later on the
// user-interface thread, so an add of many files writes the file once, not once per row.
//
// Nothing is read or written before Restore has taken the state folder's lock.
//
// User-interface thread only. Register with the controller (AddObserver) for the life of the
// keeper; the destructor saves what is still pending.
#pragma once

#include "BatchController.h"
#include "ListStateFile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvoro {

class ListStateKeeper final : public BatchObserver {
public:
    // Runs a call soon on the user-interface thread (Qt: a zero timer); tests pass a queue.
    using Deferrer = std::function<void(std::function<void()>)>;
    using LogSink = std::function<void(const std::string&)>;

    ListStateKeeper(BatchController& controller, ListStateFile file, Deferrer defer, LogSink log);
    ~ListStateKeeper() override;
    ListStateKeeper(const ListStateKeeper&) = delete;
    ListStateKeeper& operator=(const ListStateKeeper&) = delete;

    // Takes the state folder's lock, reads the file and lists its rows after those already
    // listed (see PrepareRestoredRows), logging what it did and why a file was set aside. Returns
    // how many rows came back. When another program holds the lock, this one's list is not kept
    // at all (one log line).
    std::size_t Restore();
    bool IsKeeping() const { return lock_.has_value(); }
    // Writes the list now, if a change is pending.
    void SaveIfPending();

    void ListChanged() override;

private:
    void Save();

    BatchController& controller_;
    ListStateFile file_;
    Deferrer defer_;
    LogSink log_;
    std::optional<ListStateLock> lock_;
    bool isSavePending_ = false;
    bool isRestoring_ = false;
    std::string lastError_;
    // Cleared by the destructor: a deferred save that runs later does nothing.
    std::shared_ptr<ListStateKeeper*> self_;
};

} // namespace talvoro
