// The transcoder's side of the hook modules: loading them for the "vhook" option, handing them
// the decoded pictures and releasing them at the task's cleanup. The custom hook and the preview
// belong to the engine's task (FrameHookStep.cpp, Previewer.cpp).
#include "Transcoder.h"

namespace talvoro {

int TCustomTranscoder::add_hook_module(const std::string& commandLine) {
    return hookModules_.Add(commandLine, this);
}

void TCustomTranscoder::run_frame_hooks(AVFrame* picture, int64_t ptsUs, uint32_t /*frameNumber*/) {
    hookModules_.Process(picture, ptsUs);
}

void TCustomTranscoder::release_frame_hooks() {
    hookModules_.Release();
}

} // namespace talvoro
