// The engine component's task: a transcoder that also takes its options as options texts.
//
// An options text holds one option per line, "name=value", lines separated by line breaks or by
// the marker "<CRLF>" (clients that keep the text on one line use it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BitmapConverter.h"
#include "ConvertEngineOptions.h"
#include "MediaProbe.h"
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

    // --- Frame hooks and preview: the engine's side of them ---------------------------------
    // Not called by the run yet: the frame hooks and the preview window will call them from the
    // worker thread. `update` (in: true) asks to write the drawn bitmap back into the picture,
    // `stopHook` (in: false) ends the custom hook for the rest of the run.
    using PreviewBitmapCallback = std::function<void(TTranscoder& sender, TBitmap* bitmap,
                                                     int32_t frameNumber, int64_t ptsUs)>;
    using CustomHookCallback =
        std::function<void(TTranscoder& sender, TBitmap* bitmap, int32_t frameNumber, int64_t ptsUs,
                           bool& update, bool& stopHook)>;
    PreviewBitmapCallback onPreviewBitmap;
    CustomHookCallback onCustomHook;

    // Show converted frames in a preview window / deliver them through onPreviewBitmap. The
    // engine changes them on its own thread at any time, the run reads them per frame.
    void set_preview(bool isOn) { isPreview_.store(isOn); }
    bool is_preview() const { return isPreview_.load(); }
    void set_preview_bitmap(bool isOn) { isPreviewBitmap_.store(isOn); }
    bool is_preview_bitmap() const { return isPreviewBitmap_.load(); }

private:
    std::atomic<bool> isPreview_{false};
    std::atomic<bool> isPreviewBitmap_{false};
};

} // namespace talvoro
