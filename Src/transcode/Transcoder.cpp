#include "Transcoder.h"

#include "EngineErrors.h"

namespace talvoro {

TCustomTranscoder::TCustomTranscoder(int fileLimit) : fileLimit_(fileLimit) {
    reset_task();
}

// Stops a run still under way and joins its worker: a worker never outlives its task.
TCustomTranscoder::~TCustomTranscoder() {
    release_run();
}

void TCustomTranscoder::reset_task() {
    if (is_run_thread()) {
        throw AssertionFailure("Cannot reset a task from its own run");
    }
    // A running task is stopped and its files freed (empty outputs deleted) first.
    release_run();
    // The stream tables point into the files: dropped first.
    streams_.reset();
    inputFiles_.clear();
    outputFiles_.clear();
    lastError_.clear();
    isFilterGraphInUse_ = false;
    pending_ = PendingSettings{};
    optionStore_ = std::make_unique<OptionStore>(pending_.scalerFlags);
}

bool TCustomTranscoder::set_generic_option(const std::string& name, const std::string& value) {
    return optionStore_->set_generic_option(name, value);
}

} // namespace talvoro
