/*
 * Sets up and resets a task's configuration: pending settings return to their defaults and a fresh
 * option store replaces the old one; generic options go straight to that store.
 */
#include "Transcoder.h"

namespace talvoro {

TCustomTranscoder::TCustomTranscoder(int fileLimit) : fileLimit_(fileLimit) {
    reset_task();
}

TCustomTranscoder::~TCustomTranscoder() = default;

void TCustomTranscoder::reset_task() {
    inputFiles_.clear();
    outputFiles_.clear();
    pending_ = PendingSettings{};
    // Built after pending_ is reset, so the new store starts from the default scaler flags.
    optionStore_ = std::make_unique<OptionStore>(pending_.scalerFlags);
}

bool TCustomTranscoder::set_generic_option(const std::string& name, const std::string& value) {
    return optionStore_->set_generic_option(name, value);
}

} // namespace talvoro
