// The engine component's task: a transcoder that also takes its options as options texts.
//
// An options text holds one option per line, "name=value", lines separated by line breaks or by
// the marker "<CRLF>" (clients that keep the text on one line use it).
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "BitmapConverter.h"
#include "ConvertEngineOptions.h"
#include "MediaProbe.h"
#include "Previewer.h"
#include "Transcoder.h"

namespace talvoro {

// One line of an options text: the name before the first "=" (lower-cased), the value after it.
struct OptionLine {
    std::string name;
    std::string value;
};

// Splits an options text: blanks trimmed at both ends of the whole text, CR LF, lone CR and
// "<CRLF>" taken as line breaks, names lower-cased, names and values otherwise untouched (a value
// may contain "="). Empty lines are left out.
std::vector<OptionLine> SplitOptionsText(std::string_view text);

class TTranscoder : public TCustomTranscoder {
public:
    using TCustomTranscoder::TCustomTranscoder;
    // The run's callbacks use the members below: the run is stopped before they go.
    ~TTranscoder() override;

    // Applies an options text line by line through parse_option. The new-stream, preset and
    // filter lines are left to the output set-up of the component, and the codec and size lines
    // too unless `withCodecLines` (input options texts). An exception ends the text at its line;
    // the lines before it stay applied.
    void apply_options_text(std::string_view text, bool withCodecLines);

    // --- What the engine component keeps per slot (set while the task is idle) ---------------
    // One probe per input slot, attached to the opened input; the engine detaches it when the
    // run has freed the inputs (at the end of the task), so it never points at a freed context.
    std::vector<std::unique_ptr<TMediaProbe>> inputProbes;
    // Copies of the records the task's inputs and outputs were added with (defaults when added
    // without one).
    std::vector<TInputOptions> inputOptions;
    std::vector<TOutputOptions> outputOptions;

    // --- Frame hooks and preview (FrameHookStep.cpp, Previewer.cpp) --------------------------
    // Set while the task is idle; called on the worker thread. The custom hook gets every
    // decoded picture as a packed-BGR bitmap: `update` (in: true) asks to write the drawn bitmap
    // back into the picture, `stopHook` (in: false) ends the custom hook and the hook modules for
    // the rest of the task. An exception of the hook is logged and leaves the picture as it was.
    // The preview-bitmap callback gets a preview picture and returns whether it delivered it
    // (false: nobody takes preview pictures, so the window is used when Preview is on).
    using PreviewBitmapCallback = std::function<bool(TTranscoder& sender, TBitmap* bitmap,
                                                     int32_t frameNumber, int64_t ptsUs)>;
    using CustomHookCallback =
        std::function<void(TTranscoder& sender, TBitmap* bitmap, int32_t frameNumber, int64_t ptsUs,
                           bool& update, bool& stopHook)>;
    PreviewBitmapCallback onPreviewBitmap;
    CustomHookCallback onCustomHook;

    // The preview flags (kPreviewWindowFlag, kPreviewBitmapFlag). Any thread, at any time, also
    // from a handler of the preview itself; never waits (Previewer.h). Clearing the window flag
    // closes the task's preview window.
    void set_preview_flags(uint32_t flags);
    uint32_t preview_flags() const { return previewFlags_.load(); }
    void set_preview(bool isOn) { change_preview_flag(kPreviewWindowFlag, isOn); }
    bool is_preview() const { return (preview_flags() & kPreviewWindowFlag) != 0; }
    void set_preview_bitmap(bool isOn) { change_preview_flag(kPreviewBitmapFlag, isOn); }
    bool is_preview_bitmap() const { return (preview_flags() & kPreviewBitmapFlag) != 0; }

    // The clock (microseconds, never going back) that paces the preview; the monotonic clock by
    // default. Set while the task is idle.
    void set_preview_clock(std::function<int64_t()> clock) { previewClock_ = std::move(clock); }

protected:
    bool has_custom_hook() const override;
    bool has_post_hooks() const override { return preview_flags() != 0; }
    void run_frame_hooks(AVFrame* picture, int64_t ptsUs, uint32_t frameNumber) override;
    void preview_encoded_picture(const OutputStream& stream, const AVFrame* picture,
                                 uint32_t frameNumber) override;
    void release_frame_hooks() override;

private:
    void run_custom_hook(AVFrame* picture, int64_t ptsUs, uint32_t frameNumber);
    void stop_hooking();
    void change_preview_flag(uint32_t flag, bool isOn);
    // Sets and clears flags in one step and closes the window when its flag goes off. With
    // `shown`, the window flag is cleared only while that is still the task's previewer: the
    // window the preview step found closed may have been replaced meanwhile.
    void store_preview_flags(uint32_t setFlags, uint32_t clearFlags, const TPreviewer* shown);
    // Worker: the task's previewer, made when the window flag is on and there is none; null
    // when the flag is off.
    std::shared_ptr<TPreviewer> current_previewer();

    // Custom hook state of the run (worker thread).
    TBitmapConverter hookConverter_;
    bool isCustomHookStopped_ = false;

    // Preview state. The flags and the previewer are changed under previewStateMutex_, which
    // is never held while waiting; the converter and the last preview time belong to the
    // worker's preview step.
    std::atomic<uint32_t> previewFlags_{0};
    mutable std::mutex previewStateMutex_;
    std::shared_ptr<TPreviewer> previewer_;
    TBitmapConverter previewConverter_;
    std::function<int64_t()> previewClock_;
    static constexpr int64_t kNoPreviewYet = INT64_MIN;
    int64_t lastPreviewUs_ = kNoPreviewYet;
};

} // namespace talvoro
