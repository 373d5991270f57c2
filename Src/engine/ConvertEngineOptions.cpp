#include "ConvertEngineOptions.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace talvoro {

// The engine hands StartTime and RecordingTime to the libraries unchanged.
static_assert(kNoTime == AV_NOPTS_VALUE);

void InitInputOptions(TInputOptions& options) {
    options = TInputOptions{};
}

void InitOutputOptions(TOutputOptions& options) {
    options = TOutputOptions{};
}

} // namespace talvoro
