// The transcoder of one conversion task.
//
// It is configured like a command-line converter: options (name and text value) change its
// pending settings, and the step that creates something consumes them: opening an input,
// creating an output and its streams, running the conversion. The class is one unit split over
// several files along its concerns: option handling (TranscoderOptions.cpp), input and output
// setup, preparation, the transcoding loop and the audio and video paths join as further
// Transcoder_*.cpp files operating on the members below.
//
// Threads: options, inputs and outputs are set on the thread that configures the task (the
// application's main thread) and only while no run is under way; the run later has the task to
// itself on its worker thread.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LibraryHandles.h"
#include "OptionStore.h"
#include "OptionValues.h"

namespace talvoro {

// Exact equality of the two terms (1/2 and 2/4 differ), as a setting compares.
inline bool operator==(AVRational a, AVRational b) {
    return a.num == b.num && a.den == b.den;
}

// "map": the output's next stream comes from this input stream and syncs to the sync stream.
struct StreamMap {
    int32_t fileIndex = 0;
    int32_t streamIndex = 0;
    int32_t syncFileIndex = 0;
    int32_t syncStreamIndex = 0;

    bool operator==(const StreamMap&) const = default;
};

// "map_meta_data": the output file takes its metadata from the input file.
struct MetadataMap {
    int32_t outputFileIndex = 0;
    int32_t inputFileIndex = 0;

    bool operator==(const MetadataMap&) const = default;
};

// Bitstream filters, in option order, for one output stream.
using BitstreamFilterChain = std::vector<const AVBitStreamFilter*>;

// A "target" option: the disc target name and the norm text ("pal", "ntsc", "film" or "auto").
struct TargetRequest {
    std::string name;
    std::string norm;

    bool operator==(const TargetRequest&) const = default;
};

// A preset option: the option name ("apre", "vpre", "spre", "fpre") and the preset name or file.
struct PresetRequest {
    std::string optionName;
    std::string preset;

    bool operator==(const PresetRequest&) const = default;
};

// Everything the options set before something consumes it. The defaults below are the state of a
// fresh or reset task, so a reset is the assignment of a default-constructed value. Comments name
// the step that returns a setting to its default by itself.
struct PendingSettings {
    static constexpr int32_t kNoFrameLimit = std::numeric_limits<int32_t>::max();
    static constexpr int64_t kNoRecordingTime = std::numeric_limits<int64_t>::max();

    // Cleared when an input or output consumes it.
    std::string forcedFormatName;
    // "f pgmyuv" was given: the input forces the PGMYUV decoder with the image2 format.
    bool isPgmyuvCompatibility = false;

    // Frame geometry: also taken from every opened input video stream; crop reduces it.
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    float frameAspectRatio = 0.0f;               // 0: the input's
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE; // cleared after each new video stream
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int32_t cropTop = 0;
    int32_t cropBottom = 0;
    int32_t cropLeft = 0;
    int32_t cropRight = 0;
    int32_t maxVideoFrames = kNoFrameLimit;
    int32_t maxAudioFrames = kNoFrameLimit;
    int32_t maxDataFrames = kNoFrameLimit;
    AVRational frameRate{0, 0}; // 0/0: not set
    float videoQscale = 0.0f;   // 0: none
    std::optional<QuantMatrix> intraMatrix;
    std::optional<QuantMatrix> interMatrix;
    std::string rateControlOverride;                // parsed when the video stream is created
    std::array<int32_t, kMaxStreams> streamIdMap{}; // zeroed after each output file

    // Video.
    bool isVideoDisabled = false; // cleared after each new video stream
    int32_t videoDiscard = 0;
    std::string videoCodecName;     // cleared after each input and new video stream
    bool isVideoStreamCopy = false; // cleared after each new video stream
    uint32_t videoCodecTag = 0;
    std::string videoLanguage; // cleared after each new video stream
    bool isSameQuality = false;
    bool isDeinterlace = false;
    int32_t topFieldFirst = -1; // -1: from the input
    int32_t meThreshold = 0;
    int32_t intraDcPrecision = 8;
    bool isLoopInput = false;
    int32_t loopOutput = -1; // -1: no loop
    bool isQpHistogram = false;
    std::string videoFilterGraph;
    bool isIntraOnly = false;
    int32_t videoSyncMethod = -1; // -1: automatic

    // Audio; sample rate, channels and layout are also taken from every opened input audio stream.
    int32_t audioSampleRateHz = 44100;
    int32_t audioChannels = 2;
    uint64_t audioChannelLayout = 0;
    float audioQscale = -99999.0f;  // -99999: none
    bool isAudioDisabled = false;   // cleared after each new audio stream
    std::string audioCodecName;     // cleared after each input and new audio stream
    bool isAudioStreamCopy = false; // cleared after each new audio stream
    uint32_t audioCodecTag = 0;
    std::string audioLanguage; // cleared after each new audio stream
    int32_t audioVolume = 256; // 256: unchanged, 512: double
    int32_t audioSyncMethod = 0;
    float audioDriftThresholdSeconds = 0.1f;

    // Subtitles.
    bool isSubtitleDisabled = false;   // cleared after each new subtitle stream
    std::string subtitleCodecName;     // cleared after each input and new subtitle stream
    bool isSubtitleStreamCopy = false; // cleared after each new subtitle stream
    std::string subtitleLanguage;      // cleared after each new subtitle stream
    uint32_t subtitleCodecTag = 0;

    // Muxing and timing.
    float muxPreloadSeconds = 0.5f;
    float muxMaxDelaySeconds = 0.7f;
    int64_t recordingTimeUs = kNoRecordingTime;
    int64_t startTimeUs = 0; // set to 0 by each input after its seek
    int64_t recordingTimestampSeconds = 0;
    int64_t inputTimestampOffsetUs = 0;
    // "itsscale" for the streams of the input opened next (0: no scaling); that input takes it.
    std::array<double, kMaxStreams> nextInputTimestampScale{};
    std::vector<std::pair<std::string, std::string>> metadata; // consumed by the next output
    std::vector<StreamMap> streamMaps;
    std::vector<MetadataMap> metadataMaps;

    // Diagnostics and run behaviour.
    bool isPacketDump = false;
    bool isHexDump = false;
    bool isPsnr = false;
    int32_t pass = 0;
    std::string passLogFilePrefix;
    std::string videoStatsFileName;
    bool isCopyTimestamps = false;
    bool isShortest = false;
    int32_t videoGlobalHeaderMode = 0;
    int32_t programId = 0; // 0: none; set to 0 by the input that used it
    int32_t copyInitialNonKeyFrames = 0;
    bool isRateEmulation = false;
    int32_t videoChannel = 0; // cleared after each input
    std::string tvStandard;
    bool isExitOnError = false;
    int32_t verbosity = 1;
    bool isInputSync = false;
    int64_t outputSizeLimitBytes = 0; // 0: none
    bool isForceFps = false;
    float dtsDeltaThresholdSeconds = 10.0f;
    // SWS_* flags; the store's "sws_flags" is read back into it when a scaler is built.
    int32_t scalerFlags = SWS_BICUBIC;
    int64_t totalDurationUs = -1; // -1: none known; also raised by inputs

    // Each chain goes to the next output stream of its kind.
    BitstreamFilterChain videoBitstreamFilters;
    BitstreamFilterChain audioBitstreamFilters;
    BitstreamFilterChain subtitleBitstreamFilters;

    // Requests that the hook, preset and target handling carry out.
    std::vector<std::string> hookCommandLines;
    std::vector<PresetRequest> presets;
    std::vector<TargetRequest> targets;

    bool operator==(const PendingSettings&) const = default;
};

// An opened input file. The input setup adds its per-file state (timestamp offset and scales,
// decoders) here.
struct InputFile {
    InputFormatPtr context;
};

// A created output file. The output setup adds its per-file state here; the streams of a run
// (encoders, bitstream filter contexts, sync state) belong to the run's stream tables.
struct OutputFile {
    OutputFormatPtr context;
};

class TCustomTranscoder {
public:
    // Inputs and outputs a task may have (the engine component's tasks use 20).
    static constexpr int kDefaultFileLimit = 20;

    explicit TCustomTranscoder(int fileLimit = kDefaultFileLimit);
    virtual ~TCustomTranscoder();
    TCustomTranscoder(const TCustomTranscoder&) = delete;
    TCustomTranscoder& operator=(const TCustomTranscoder&) = delete;

    // Drops the inputs and outputs and restores every default with a fresh option store.
    void reset_task();

    // Applies one option (name without the leading "-", compared exactly). Throws
    // TranscodeException for a rejected value, ConversionError for a text that is not a number
    // and AssertionFailure for a codec tag that is not four characters.
    void parse_option(const std::string& name, const std::string& value);

    // Puts one option into the option store; true when set.
    bool set_generic_option(const std::string& name, const std::string& value);

    const PendingSettings& pending() const { return pending_; }
    OptionStore& option_store() { return *optionStore_; }
    const OptionStore& option_store() const { return *optionStore_; }

    int file_limit() const { return fileLimit_; }
    size_t input_file_count() const { return inputFiles_.size(); }
    size_t output_file_count() const { return outputFiles_.size(); }

private:
    int fileLimit_;
    PendingSettings pending_;
    std::unique_ptr<OptionStore> optionStore_;
    std::vector<InputFile> inputFiles_;
    std::vector<OutputFile> outputFiles_;
    // The run state of a task (running, stop request, statistics, callbacks) and the stream
    // tables of a run join here with the transcoding loop.
};

} // namespace talvoro
