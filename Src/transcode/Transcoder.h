// The transcoder of one conversion task.
//
// It is configured like a command-line converter: options (name and text value) change its
// pending settings, and the step that creates something consumes them: opening an input,
// creating an output and its streams, running the conversion. The class is one unit split over
// several files along its concerns: option handling (TranscoderOptions.cpp), input and output
// setup, preparation, the transcoding loop and the audio and video paths join as further
// Transcoder*.cpp files operating on the members below.
//
// Threads: options, inputs and outputs are set on the thread that configures the task (the
// application's main thread) and only while no run is under way; the run later has the task to
// itself on its worker thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CodecThreads.h"
#include "FrameHook.h"
#include "InputWatchdog.h"
#include "LibraryHandles.h"
#include "OptionStore.h"
#include "OptionValues.h"
#include "TranscoderEvents.h"
#include "TranscoderStreams.h"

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

// A "target" option: the disc target name and the norm text ("pal", "ntsc", "film" or "auto").
struct TargetRequest {
    std::string name;
    std::string norm;

    bool operator==(const TargetRequest&) const = default;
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
    // "s" was given since the last input: the size is the user's, not the source's.
    bool isFrameSizeChosen = false;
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

    // Hook modules the hook handling loads.
    std::vector<std::string> hookCommandLines;

    // Private encoder options (name, value) that presets translated from the old x264 option
    // names; like the store's entries they stay for every later video stream, whose encoder gets
    // those it has (apply_encoder_private_options). One entry per name, the last value winning.
    std::vector<std::pair<std::string, std::string>> videoEncoderPrivateOptions;
    // Private muxer options (name, value), e.g. the disc targets' "muxrate", which today's
    // libraries keep in the MPEG muxers; every later output whose muxer has one gets it. One entry
    // per name, the last value winning.
    std::vector<std::pair<std::string, std::string>> muxerPrivateOptions;

    bool operator==(const PendingSettings&) const = default;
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

    // Looks a preset up and applies its lines to the pending settings (TranscoderPresets.cpp).
    // `optionName` is "vpre", "apre", "spre" or "fpre" (only its first letter matters); `value` is
    // a preset name or a preset file. Throws TranscodeException; lines before a failing line stay
    // applied.
    void apply_preset(const std::string& optionName, const std::string& value);

    // Sets on a new video encoder's context (made with avcodec_alloc_context3(encoder), not yet
    // opened) those of the pending private encoder options that its encoder has. Call after
    // apply_stored_options and before avcodec_open2.
    void apply_encoder_private_options(AVCodecContext* encoderContext) const;

    // --- Input and output setup (TranscoderSetup.cpp); on the configuring thread, task idle ---

    // Opens one input with the pending settings and consumes those an input takes. False when
    // the file cannot be opened or analysed, with the reason in last_error(); throws
    // TranscodeException for other failures. `fileName` may be a "unicode:utf8:" name.
    bool add_input_file(const std::string& fileName);

    // Adds one output file with its default streams; the file itself is made only when the run
    // starts (claim_outputs), so nothing on disk changes before. Returns the number of output
    // files, or -1 with the reason in last_error(). `join` changes nothing for a task with one
    // input file.
    int add_output_file(const std::string& fileName, bool join = false);

    // The claims the outputs are made under when the run starts; without one, each output is
    // claimed by its exact name (CollisionRule::Exact). Set while the task is idle.
    void set_output_claims(std::shared_ptr<OutputClaims> claims) {
        outputClaims_ = std::move(claims);
    }
    // Creates (claims) every local output file under the task's claims and opens it for the
    // muxer; other outputs (network, muxers that write their own files) are opened by name.
    // Throws TranscodeException naming the file. Called by prepare_conversion.
    void claim_outputs();
    // The files this task created and that are still there (a failed run's are deleted). Any
    // thread; complete once the task has ended.
    std::vector<ClaimedOutput> created_outputs() const;

    // Add one stream, configured from the pending settings, to an output file; throw
    // TranscodeException on failure.
    void new_video_stream(OutputFile& output);
    void new_audio_stream(OutputFile& output);
    void new_subtitle_stream(OutputFile& output);

    // Resolves an encoder or decoder name of `mediaType`; an empty name gives AV_CODEC_ID_NONE.
    // False with the reason in last_error() for an unknown name, another media type or an
    // experimental codec below the strictness "experimental" (-2). `codec` receives the codec
    // found (null for an empty name) when given.
    bool find_codec_by_name(const std::string& name, AVMediaType mediaType, bool encoder,
                            int strictness, AVCodecID& codecId, const AVCodec** codec = nullptr);

    // Expands a disc target ("vcd", "svcd", "dvd", "dv", "dv50") into options for the norm "pal",
    // "ntsc", "film" or, for any other text, the norm detected from the frame rate and the
    // opened inputs, else `fallbackNorm`. Throws TranscodeException.
    void apply_target(const std::string& target, const std::string& norm,
                      const std::string& fallbackNorm);

    // --- Conversion preparation (TranscoderPrepare.cpp); on the worker thread of the run ---

    // Pairs output streams with input streams, sets up stream copy or encoding, opens encoders
    // and decoders, writes the headers and logs the stream mapping. Throws TranscodeException;
    // what it built is dropped then. A task is run once: the codecs it opens stay open until the
    // task is reset or freed.
    void prepare_conversion();

    // The stream tables of the run prepared last; null before prepare_conversion and after a
    // failed one.
    ConversionStreams* conversion_streams() { return streams_.get(); }
    const ConversionStreams* conversion_streams() const { return streams_.get(); }

    const std::string& last_error() const { return lastError_; }
    const InputFile& input_file(size_t index) const { return inputFiles_.at(index); }
    const OutputFile& output_file(size_t index) const { return outputFiles_.at(index); }
    OutputFile& output_file(size_t index) { return outputFiles_.at(index); }

    const PendingSettings& pending() const { return pending_; }
    OptionStore& option_store() { return *optionStore_; }
    const OptionStore& option_store() const { return *optionStore_; }

    int file_limit() const { return fileLimit_; }
    size_t input_file_count() const { return inputFiles_.size(); }
    size_t output_file_count() const { return outputFiles_.size(); }

    // --- The run: loop, audio path, video path (on the worker thread of the run) -------------
    // The loop (TranscoderLoop.cpp) reads, decodes and copies; it hands decoded audio to the
    // audio path (TranscoderAudioPath.cpp) and decoded pictures to the video path
    // (TranscoderVideoPath.cpp); every encoded or copied packet goes back through mux_packet.

    // Writes one packet of an output stream through its bitstream filters and the interleaver.
    // Throws TranscodeException ("av_interleaved_write_frame()" + the error text).
    void mux_packet(OutputFile& output, OutputStream& stream, AVPacket* packet);

    // Audio path: the task's volume on a decoded block, in its own sample format.
    void apply_volume(AVFrame* decoded) const;
    // Audio path: converts, keeps in sync, frames and encodes one decoded block for one output.
    void do_audio_out(OutputFile& output, OutputStream& stream, InputStream& source,
                      const AVFrame* decoded);
    // Audio path, at the end of the input: encodes what the sample FIFO holds and drains the
    // encoder.
    void flush_audio_output(OutputFile& output, OutputStream& stream);

    // Video path: deinterlacing and the frame hooks once per decoded picture; returns the
    // picture to pass on (the decoded one or a private copy owned by the source stream).
    AVFrame* prepare_video_picture(InputStream& source, AVFrame* decoded);
    // Video path: one prepared picture for one output. With a filter graph the picture is pushed
    // into it and every picture the graph gives is passed on; then frame-rate conversion, crop
    // and scale (without a graph), encoding, writing and the video statistics line (written
    // here, not by the caller). Returns the bytes written. Throws TranscodeException.
    int emit_video_frames(OutputFile& output, OutputStream& stream, InputStream& source,
                          AVFrame* picture);
    // Video path, at the end of the input: drains the filter graph and the encoder.
    void flush_video_output(OutputFile& output, OutputStream& stream);
    // Video path: makes the stream's filter graph from the task's filter graph text (called by
    // the encoding set-up when the graph is in use): source -> crop -> scale -> the text -> sink
    // in the encoder's pixel format; the encoder takes the size the graph gives. 0, or -1 with
    // the reason in last_error().
    int build_video_filters(InputStream& source, OutputStream& stream);

    // "vhook": loads a hook module (FrameHook.h) for this task's decoded pictures; 0, or the
    // module list's negative result with the reason logged. The option raises on failure.
    int add_hook_module(const std::string& commandLine);

    // Loop: true once a stop was asked for; the video path's duplication checks it per frame.
    bool is_stop_requested() const { return isStopRequested_.load(std::memory_order_relaxed); }

    // Statistics of a run; the paths add what they write and the frames they duplicate or drop.
    struct RunStatistics {
        int64_t videoBytes = 0;
        int64_t audioBytes = 0;
        int32_t duplicatedFrames = 0;
        int32_t droppedFrames = 0;
        bool isSyncChanged = false; // a frame was duplicated or dropped since the last log line
    };
    RunStatistics& run_statistics() { return runStatistics_; }

    // --- The run of a task (TranscoderRun.cpp); on the thread that controls the task --------
    // A task goes idle -> running -> terminated and runs at most once. Every task that is started
    // (or refused at the start) or ended by stop_or_terminate reports exactly once through
    // onTerminate; a stop ends the run early and still reports. The callbacks run on the worker
    // thread (on the calling thread when not threaded) and must not free the task. The destructor
    // stops the run and joins the worker; a derived class whose state the run uses calls
    // stop_conversion(true) in its own destructor.

    using ProgressCallback =
        std::function<void(TCustomTranscoder& sender, const TProgressInfo& info)>;
    using TerminateCallback =
        std::function<void(TCustomTranscoder& sender, const TTerminateInfo& info)>;
    // Set while the task is idle.
    ProgressCallback onProgress;
    TerminateCallback onTerminate;

    // Starts the run: on a new worker thread with `priority` when `threaded` (returns at once),
    // else on the calling thread (returns when the task has ended). True when a worker thread was
    // started. Does nothing for a running or terminated task.
    bool start_conversion(bool threaded, TThreadPriority priority = tpNormal);
    // Asks a running task to stop; also ends a pause. With `wait` returns once the run is over;
    // a waiting main thread keeps running the calls workers queue for it meanwhile.
    void stop_conversion(bool wait);
    // Stops a running task, or ends a task that never ran (it then reports on a thread of its
    // own; with `wait` this returns after the report).
    void stop_or_terminate(bool wait);
    // Pause and resume: the worker waits at the next safe point of the loop until resumed or
    // stopped. No effect on a task that is not running.
    void suspend_worker();
    void resume_worker();
    bool is_suspended() const;

    bool is_running() const { return isRunning_.load(); }
    bool is_terminated() const { return isTerminated_.load(); }
    // Read after the end of the task (from onTerminate or after a waiting stop).
    TTerminateInfo terminate_info() const;

    // Least time between two progress reports, microseconds (default 500000).
    int64_t progress_interval() const { return progressIntervalUs_; }
    void set_progress_interval(int64_t intervalUs) { progressIntervalUs_ = intervalUs; }
    // How long a local input file may give no data (InputWatchdog) for inputs added from now on.
    int64_t input_stall_limit() const { return inputStallLimitUs_; }
    void set_input_stall_limit(int64_t limitUs) { inputStallLimitUs_ = limitUs; }

protected:
    // A frame hook set by the client, and hook modules or preview pictures that need decoded
    // frames: stream copy of video is refused while one is on. The frame hooks and preview
    // override these.
    virtual bool has_custom_hook() const { return false; }
    virtual bool has_post_hooks() const { return false; }
    // Hook modules are loaded and not switched off: like a custom hook they get every decoded
    // picture.
    bool has_hook_modules() const { return hookModules_.IsActive(); }
    // The frame hooks' call point: the custom hook, else the hook modules, on each decoded
    // picture (after deinterlacing) while has_custom_hook() or has_hook_modules(). `picture` is
    // the source stream's private copy, so a hook may change it; `frameNumber` counts the
    // pictures decoded in the run. Here: the hook modules.
    virtual void run_frame_hooks(AVFrame* picture, int64_t ptsUs, uint32_t frameNumber);
    // The preview's call point: every picture handed to a video encoder, as encoded.
    virtual void preview_encoded_picture(const OutputStream& /*stream*/, const AVFrame* /*picture*/,
                                         uint32_t /*frameNumber*/) {}
    // Part of the cleanup of a task (on the thread that cleans up): releases the hook modules.
    // An override frees its own hook and preview state and calls this one.
    virtual void release_frame_hooks();
    // After the custom hook asked to stop or could not convert: the modules see no more
    // pictures of this task.
    void switch_off_hook_modules() { hookModules_.SwitchOff(); }

private:
    // Which media types the opened inputs have; throws TranscodeException("invalid codec_type of
    // input file") for a stream of a type outside the library's range.
    struct InputMediaTypes {
        bool hasVideo = false;
        bool hasAudio = false;
        bool hasSubtitle = false;
        bool hasTextSubtitle = false;
        bool hasBitmapSubtitle = false;
    };
    InputMediaTypes check_audio_video_sub_inputs() const;
    // add_output_file: which default streams a new output of `format` gets. Throws as
    // check_audio_video_sub_inputs does.
    struct OutputStreamKinds {
        bool isVideo = false;
        bool isAudio = false;
        bool isSubtitle = false;
    };
    OutputStreamKinds choose_output_stream_kinds(const AVOutputFormat* format) const;
    // Decoders an input's options chose by name ("vcodec" and the like); null: the library's.
    struct NamedDecoders {
        const AVCodec* video = nullptr;
        const AVCodec* audio = nullptr;
        const AVCodec* subtitle = nullptr;
    };
    // add_input_file, per stream: the decoder context, and the stream's settings taken into the
    // pending settings.
    InputStreamSetup set_up_input_stream(AVStream* stream, const NamedDecoders& namedDecoders);
    void take_input_video_settings(AVStream* stream, AVCodecContext* decoder);
    AVStream* new_output_stream(OutputFile& output, AVMediaType mediaType);
    // A size taken from the source that the encoder cannot take becomes the nearest one it can.
    void fit_source_size_to_encoder(AVCodecContext* codec, int streamIndex);
    void setup_stream_copy(OutputStream& output, const InputStream& source);
    void setup_encoding(OutputStream& output, InputStream& source, size_t tableIndex);
    void open_codecs(ConversionStreams& streams);
    void copy_chapters();

    int fileLimit_;
    PendingSettings pending_;
    std::unique_ptr<OptionStore> optionStore_;
    std::vector<InputFile> inputFiles_;
    std::vector<OutputFile> outputFiles_;
    std::string lastError_;
    // Set by each output: a video filter graph text was pending when it was created.
    bool isFilterGraphInUse_ = false;
    std::unique_ptr<ConversionStreams> streams_;

    // --- Run of a task (TranscoderRun.cpp) and the loop (TranscoderLoop.cpp) ---
    // `running` counts the task among those sharing the cores until its codecs are closed.
    void run_worker_body(std::unique_ptr<RunningTaskScope> running);
    void end_task();
    // Stops and joins the workers and frees the files: the reset and the destructor.
    void release_run();
    // True on the thread that runs the task's body, while it runs.
    bool is_run_thread() const;
    void cleanup();
    void close_codecs();
    void wait_while_suspended();
    void run_conversion();
    // Decodes (or, without a packet, drains) one input stream and hands what comes out to the
    // output streams it feeds. Returns 0, or -1 for a decoding error.
    int handle_input_packet(InputStream& source, AVPacket* packet);
    // handle_input_packet, by phase: the frames of an audio or video packet (the decoder drained
    // without one) and a subtitle packet, false for a decoding error; each decoded block or
    // picture within the clip goes to the outputs of its stream.
    bool decode_frames(InputStream& source, AVPacket* packet);
    void output_decoded_audio(InputStream& source, AVFrame* frame);
    void output_decoded_picture(InputStream& source, AVFrame* frame);
    bool decode_subtitle(InputStream& source, AVPacket* packet, int64_t packetPtsUs);
    // The outputs fed by `source` that encode (or, with false, copy) it.
    void for_each_output_of(const InputStream& source, bool isEncoding,
                            const std::function<void(OutputFile&, OutputStream&)>& call);
    // The output start time ("ss" after the inputs) has been reached.
    bool is_start_reached(const InputStream& source) const;
    // Rate emulation: waits until the source's time has come on the wall clock.
    void emulate_rate(const InputStream& source) const;
    // `packetPtsUs`: the source's time when the packet was read, for packets without one.
    void copy_packet(OutputFile& output, OutputStream& stream, InputStream& source,
                     const AVPacket* packet, int64_t packetPtsUs);
    void emit_subtitle(OutputFile& output, OutputStream& stream, InputStream& source,
                       AVSubtitle* subtitle, int64_t ptsUs);
    void report_progress(bool isLast, int fileIndex);
    // Gives what the stream's bitstream filters hold back to the interleaver.
    void mux_packet_flush(OutputStream& stream);
    void write_trailers();
    // Closes the output files' I/O; a write that did not reach the file fails the run.
    void close_outputs();

    // --- Video path (TranscoderVideoPath.cpp) ---
    int make_output_filter_graph(OutputStream& stream, int width, int height,
                                 AVPixelFormat pixelFormat, AVRational sampleAspect,
                                 bool isKeepingEncoderSize);
    AVFrame* deinterlace_picture(InputStream& source, const AVFrame* decoded);
    int pull_filtered_pictures(OutputFile& output, OutputStream& stream, InputStream& source);
    int encode_video_picture(OutputFile& output, OutputStream& stream, InputStream& source,
                             const AVFrame* picture, int64_t syncTimeUs);
    const AVFrame* crop_and_scale(OutputStream& stream, const InputStream& source,
                                  const AVFrame* picture, FramePtr& croppedView);
    void rescale_crop_bands(OutputStream& stream, int inputWidth, int inputHeight);
    void remake_scaler(OutputStream& stream, int inputWidth, int inputHeight,
                       AVPixelFormat inputFormat);
    int receive_video_packets(OutputFile& output, OutputStream& stream);
    void write_video_stats_line(const OutputStream& stream, int frameSizeBytes);
    int scaler_flags() const;

    // Run state. The controlling thread writes the stop and pause requests; everything else is
    // written by the thread running the task, and read by others only after it has ended.
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> isStopRequested_{false};
    std::atomic<bool> isTerminated_{false};
    bool isFinished_ = false;
    bool hasError_ = false;
    std::string errorMessage_;
    int64_t progressIntervalUs_ = 500000;
    int64_t inputStallLimitUs_ = kInputStallLimitUs;
    int64_t runStartClockUs_ = 0;
    // Output time of the last progress report: reports never go back, though the slowest stream
    // that paces them starts late.
    int64_t lastReportedDurationUs_ = 0;
    RunStatistics runStatistics_;
    std::array<int32_t, 52> qpHistogram_{};
    // Loaded by "vhook" while the task is configured; released by the cleanup.
    HookModuleList hookModules_;
    // The subtitle encoder's output, made on first use; one per task, used by its worker only.
    std::unique_ptr<uint8_t[]> subtitleBuffer_;

    std::shared_ptr<OutputClaims> outputClaims_;
    mutable std::mutex createdMutex_;
    std::vector<ClaimedOutput> createdOutputs_;

    // The worker and the "run done" state; the pause request waits on the same lock.
    std::thread worker_;
    std::thread terminateWorker_; // ends a task that never ran
    mutable std::mutex runMutex_;
    std::condition_variable runChanged_;
    bool isRunDone_ = true;
    bool isSuspendRequested_ = false;
    bool isTerminateDone_ = true;
    std::thread::id runThreadId_;
};

} // namespace talvoro
