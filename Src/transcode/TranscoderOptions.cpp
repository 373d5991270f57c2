// The option dispatcher of the transcoder: a table from option names to the kind of value they
// take and a small handler that changes the pending settings. Names the table does not know go
// to the generic option store.

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "EngineErrors.h"
#include "LogRouter.h"
#include "Transcoder.h"
#include "UnicodeProtocol.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace talvoro {

namespace {

// What a handler works on: the transcoder (log sender, option store, files) and its pending
// settings.
struct OptionTarget {
    // Held by reference, so every handler changes the live transcoder and its pending settings
    // directly; an OptionTarget lives only for one parse_option call.
    TCustomTranscoder& transcoder;
    PendingSettings& pending;
};

// Decides which parser parse_option runs before the handler, and which OptionValue field carries
// the result: Text fills none, Boolean fills boolean, Number fills number, and the two integer
// kinds plus Duration and Date all fill integer.
enum class ValueKind { Text, Boolean, Integer32, Integer64, Number, Duration, Date };

// The option's value, parsed by the dispatcher according to the row's kind.
struct OptionValue {
    // References to the caller's strings, so an OptionValue is valid only while parse_option is
    // running; handlers copy what they keep.
    const std::string& name;
    const std::string& text;
    // Only the field that belongs to the row's kind is set; the others keep these defaults. A
    // handler reading the wrong one gets false, 0 or 0.0.
    bool boolean = false;
    int64_t integer = 0; // Integer32, Integer64, and microseconds for Duration and Date
    double number = 0.0;
};

using OptionHandler = void (*)(OptionTarget&, const OptionValue&);

// One table row; several names may share a kind and a handler, which can tell them apart through
// OptionValue::name.
struct OptionRow {
    // Matched as whole tokens by RowNames, so "b vb" answers to "b" and "vb" but not to "v".
    std::string_view names; // one or more names, separated by single spaces
    ValueKind kind;
    // A plain function pointer, so the lambdas in the table must be captureless; all state reaches
    // them through the OptionTarget argument.
    OptionHandler apply;
};

using T = OptionTarget;
using V = OptionValue;

// Sends the message with the transcoder as the log source, so every handler's output goes through
// the same log router.
void Log(const T& t, TLogLevel level, const std::string& message) {
    LogMessage(&t.transcoder, level, message);
}

// Used by options that are accepted here but have no effect; the option's name is logged at info
// level so the user can see it was ignored.
void LogDoNothing(T& t, const V& v) {
    Log(t, llInfo, "Do nothing: option - " + v.name);
}

// Integer32 rows fill integer through ParseInteger32, so for them this narrowing keeps the value
// as parsed.
int32_t AsInt32(const V& v) {
    return static_cast<int32_t>(v.integer);
}

// "copy" switches to stream copy, any other name chooses the codec; empty changes nothing.
void SetCodecChoice(std::string& codecName, bool& isStreamCopy, const std::string& value) {
    if (value.empty()) {
        return;
    }
    if (value == "copy") {
        codecName.clear();
        isStreamCopy = true;
    } else {
        codecName = value;
    }
}

enum class CropSide { Top, Bottom, Left, Right };

// Each crop shrinks the pending frame size at once. Example: frameHeight 480 and croptop 16 stores
// cropTop 16 and leaves frameHeight at 464, so a following cropbottom is checked against 464, not
// 480.
void ApplyCrop(T& t, int32_t cropPixels, CropSide side) {
    // Zero or a negative crop is ignored without a message and changes nothing.
    if (cropPixels <= 0) {
        return;
    }
    PendingSettings& pending = t.pending;
    const bool isVertical = side == CropSide::Top || side == CropSide::Bottom;
    // The check uses >=, so cropping the whole side is refused: with a height of 480, a crop of
    // 480 throws, while 479 leaves one row.
    if (isVertical && cropPixels >= pending.frameHeight) {
        throw TranscodeException("Vertical crop dimensions are outside the range of the original "
                                 "image.\nRemember to crop first and scale second.");
    }
    if (!isVertical && cropPixels >= pending.frameWidth) {
        throw TranscodeException("Horizontal crop dimensions are outside the range of the "
                                 "original image.\nRemember to crop first and scale second.");
    }
    // Logged only after both range checks pass, so a refused crop throws without the deprecation
    // warning.
    Log(t, llWarning, "CropXXX is deprecated in favor of the crop avfilter");
    switch (side) {
    case CropSide::Top:
        pending.cropTop = cropPixels;
        break;
    case CropSide::Bottom:
        pending.cropBottom = cropPixels;
        break;
    case CropSide::Left:
        pending.cropLeft = cropPixels;
        break;
    case CropSide::Right:
        pending.cropRight = cropPixels;
        break;
    }
    (isVertical ? pending.frameHeight : pending.frameWidth) -= cropPixels;
}

// Bit rates are bits per second; a value below 1000 is almost surely meant as kbit/s.
void SetBitRate(T& t, const V& v, AVMediaType checkedType) {
    // The value is handed to the generic option store first; if it refuses it, no check is made
    // and nothing else happens.
    if (!t.transcoder.set_generic_option(v.name, v.text)) {
        return;
    }
    int64_t bitRate = 0;
    // Reads the "b" option back from the codec options of the given media type. A negative return
    // from av_opt_get_int means it could not be read, and then no warning is given; a stored value
    // of 800 gives the warning, 128000 does not.
    AVCodecContext* options = t.transcoder.option_store().codec_options(checkedType);
    if (av_opt_get_int(options, "b", 0, &bitRate) >= 0 && bitRate < 1000) {
        Log(t, llWarning,
            "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not "
            "kbits/s");
    }
}

void AddBitstreamFilter(BitstreamFilterChain& chain, const std::string& value) {
    // An empty value or one with no name before "=" is dropped without a message.
    if (value.empty() || value.front() == '=') {
        return;
    }
    // Arguments after "=" are accepted for compatibility and not used.
    const std::string name = value.substr(0, value.find('='));
    // Only the part before the first "=" is looked up: "name=args" looks up "name", while a value
    // without "=" is looked up whole. The error message shows the full trimmed value.
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name.c_str());
    if (filter == nullptr) {
        throw TranscodeException("Unknown bitstream filter " + TrimBlanks(value));
    }
    // Filters are appended in the order the options arrive; giving the same filter twice adds it
    // twice.
    chain.push_back(filter);
}

void RequireOutputFile(const T& t) {
    // Guards callers that index the last output file with count - 1, which would otherwise wrap
    // around when no file exists.
    if (t.transcoder.output_file_count() == 0) {
        throw TranscodeException("At least one output file must be specified");
    }
}

void SetPixelFormat(T& t, const V& v) {
    // "list" prints instead of setting: the header line that libavutil returns for
    // AV_PIX_FMT_NONE, then one line per known pixel format. The pending format stays unchanged.
    if (v.text == "list") {
        char line[256];
        Log(t, llInfo, TrimBlanks(av_get_pix_fmt_string(line, sizeof line, AV_PIX_FMT_NONE)));
        // Starting from nullptr, av_pix_fmt_desc_next walks every registered descriptor and
        // returns nullptr after the last.
        for (const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_next(nullptr);
             descriptor != nullptr; descriptor = av_pix_fmt_desc_next(descriptor)) {
            Log(t, llInfo,
                TrimBlanks(
                    av_get_pix_fmt_string(line, sizeof line, av_pix_fmt_desc_get_id(descriptor))));
        }
        return;
    }
    // av_get_pix_fmt returns AV_PIX_FMT_NONE for a name it does not know, which is turned into an
    // error rather than stored.
    const AVPixelFormat format = av_get_pix_fmt(v.text.c_str());
    if (format == AV_PIX_FMT_NONE) {
        throw TranscodeException("Unknown pixel format requested: " + v.text);
    }
    t.pending.pixelFormat = format;
}

void SetSampleFormat(T& t, const V& v) {
    if (v.text == "list") {
        char line[256];
        Log(t, llInfo, TrimBlanks(av_get_sample_fmt_string(line, sizeof line, AV_SAMPLE_FMT_NONE)));
        // Walks every sample format value from 0 up to AV_SAMPLE_FMT_NB - 1, after the header line
        // for AV_SAMPLE_FMT_NONE.
        for (int format = 0; format < AV_SAMPLE_FMT_NB; ++format) {
            Log(t, llInfo,
                TrimBlanks(av_get_sample_fmt_string(line, sizeof line,
                                                    static_cast<AVSampleFormat>(format))));
        }
        return;
    }
    // An unknown name would otherwise silently leave the choice to the encoder.
    const AVSampleFormat format = av_get_sample_fmt(v.text.c_str());
    if (format == AV_SAMPLE_FMT_NONE) {
        throw TranscodeException("Unknown sample format requested: " + v.text);
    }
    t.pending.sampleFormat = format;
}

void SetStreamId(T& t, const V& v) {
    const size_t colon = v.text.find(':');
    // Refuses a value with no colon, nothing before it or nothing after it: "2:100" passes, while
    // "2", ":100" and "2:" throw. Only the first colon splits, so "2:1:0" gives the text "1:0" to
    // the id parser.
    if (colon == std::string::npos || colon == 0 || colon + 1 == v.text.size()) {
        throw TranscodeException("Invalid value \"" + v.text + "\" for option \"" + v.name +
                                 "\", required syntax is \"index:value\"");
    }
    const int32_t streamIndex = ParseInteger32(std::string_view(v.text).substr(0, colon));
    const int32_t streamId = ParseInteger32(std::string_view(v.text).substr(colon + 1));
    // Only the index is range-checked, to 0..kMaxStreams - 1; the id is stored as parsed.
    if (streamIndex < 0 || streamIndex >= kMaxStreams) {
        throw TranscodeException("Invalid stream index " + std::to_string(streamIndex) +
                                 " for option \"" + v.name + "\", it must be from 0 to " +
                                 std::to_string(kMaxStreams - 1));
    }
    // A second streamid for the same index replaces the first.
    t.pending.streamIdMap[streamIndex] = streamId;
}

void AddStreamMap(T& t, const V& v) {
    std::string_view rest = v.text;
    StreamMap map;
    // The text is "file:stream[:syncfile:syncstream]", read left to right from rest. Example:
    // "0:1" maps file 0 stream 1 and syncs on itself; "0:1:1:0" syncs on file 1 stream 0.
    map.fileIndex = ReadCInteger(rest);
    SkipSeparator(rest);
    map.streamIndex = ReadCInteger(rest);
    // Whatever text is left after the second number decides whether sync indices were given;
    // without them the map syncs on its own source stream.
    if (!rest.empty()) {
        SkipSeparator(rest);
        map.syncFileIndex = ReadCInteger(rest);
        SkipSeparator(rest);
        map.syncStreamIndex = ReadCInteger(rest);
    } else {
        map.syncFileIndex = map.fileIndex;
        map.syncStreamIndex = map.streamIndex;
    }
    // Every map option appends one entry, and duplicates are kept in order.
    t.pending.streamMaps.push_back(map);
}

void AddMetadataMap(T& t, const V& v) {
    std::string_view rest = v.text;
    MetadataMap map;
    // The text is "output:input", output file first; for example "1:0" copies metadata from input
    // file 0 to output file 1.
    map.outputFileIndex = ReadCInteger(rest);
    SkipSeparator(rest);
    map.inputFileIndex = ReadCInteger(rest);
    t.pending.metadataMaps.push_back(map);
}

void SetTimestampScale(T& t, const V& v) {
    std::string_view rest = v.text;
    // The text is "index:scale", for example "1:0.5" stores 0.5 for stream 1. The index is checked
    // before the scale is parsed.
    const int32_t streamIndex = ReadCInteger(rest);
    SkipSeparator(rest);
    // A negative index is refused too: it would address no stream.
    if (streamIndex < 0 || streamIndex >= kMaxStreams) {
        throw TranscodeException("stream index over MAX_STREAMS(" + std::to_string(kMaxStreams) +
                                 ")");
    }
    // Kept per stream index, so a later itsscale for the same index replaces the earlier scale.
    t.pending.nextInputTimestampScale[streamIndex] = ParseNumber(rest);
}

void AddMetadata(T& t, const V& v) {
    // Splits at the first "=": "title=My Film" gives key "title" and value "My Film", and "a=b=c"
    // gives key "a" and value "b=c". An empty key or value is accepted.
    const size_t equals = v.text.find('=');
    if (equals == std::string::npos) {
        throw TranscodeException("Missing =");
    }
    // Entries are appended, so repeating a key keeps every pair in the order given.
    t.pending.metadata.emplace_back(v.text.substr(0, equals), v.text.substr(equals + 1));
}

// "[pal-|ntsc-|film-]name", expanded into options at once (the norm detection looks at the inputs
// opened so far).
void ApplyTarget(T& t, const V& v) {
    // Each prefix ends in "-", which is dropped when it becomes the norm: "pal-dvd" yields norm
    // "pal" and name "dvd", while "dvd" keeps norm "auto".
    static constexpr std::string_view kNormPrefixes[] = {"pal-", "ntsc-", "film-"};
    // Trimmed before the prefix test, so leading blanks do not hide a prefix.
    TargetRequest request{TrimBlanks(v.text), "auto"};
    for (std::string_view prefix : kNormPrefixes) {
        if (request.name.starts_with(prefix)) {
            request.norm = std::string(prefix.substr(0, prefix.size() - 1));
            request.name.erase(0, prefix.size());
            // At most one prefix is removed: "pal-ntsc-x" gives norm "pal" and name "ntsc-x".
            break;
        }
    }
    t.transcoder.apply_target(request.name, request.norm, "ntsc");
}

void AddStreamToLastOutput(T& t, const V& v) {
    RequireOutputFile(t);
    // The new stream always goes to the most recently added output file, so these options only
    // affect files already given.
    OutputFile& output = t.transcoder.output_file(t.transcoder.output_file_count() - 1);
    // One handler serves three table names, telling them apart by the option name; any name other
    // than newvideo or newaudio adds a subtitle stream.
    if (v.name == "newvideo") {
        t.transcoder.new_video_stream(output);
    } else if (v.name == "newaudio") {
        t.transcoder.new_audio_stream(output);
    } else {
        t.transcoder.new_subtitle_stream(output);
    }
}

// Ignores the option's value: the name is built from the local time of day, so at 14:05:09 it
// becomes ProgramFolder() + "vstats_140509.log".
void SetDefaultVideoStatsFile(T& t, const V&) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Six digits plus the terminator fit easily; snprintf would truncate rather than overflow if
    // they did not.
    char timeOfDay[16];
    std::snprintf(timeOfDay, sizeof timeOfDay, "%02d%02d%02d", local.tm_hour, local.tm_min,
                  local.tm_sec);
    t.pending.videoStatsFileName = ProgramFolder() + "vstats_" + std::string(timeOfDay) + ".log";
}

void SetForcedFormat(T& t, const V& v) {
    // "pgmyuv" is kept as a compatibility alias: the image2 format is forced and a flag records
    // that the old behaviour was asked for.
    if (v.text == "pgmyuv") {
        Log(t, llInfo, "pgmyuv format is deprecated, use image2");
        t.pending.isPgmyuvCompatibility = true;
        t.pending.forcedFormatName = "image2";
        return;
    }
    t.pending.forcedFormatName = v.text;
}

void SetMatrix(std::optional<QuantMatrix>& matrix, const std::string& text) {
    // Parsed before it is stored: a rejected text leaves the matrix in force unchanged.
    matrix = ParseMatrix(text);
}

// In table order; the first row naming the option applies.
constexpr OptionRow kOptionTable[] = {
    // General and diagnostic options.
    {"L h version formats codecs bsfs protocols filters", ValueKind::Text, LogDoNothing},
    {"loglevel", ValueKind::Text, [](T&, const V& v) { Logger().SetLogLevelByName(v.text); }},
    {"f", ValueKind::Text, SetForcedFormat},
    {"i y", ValueKind::Text, LogDoNothing},
    {"map", ValueKind::Text, AddStreamMap},
    {"map_meta_data", ValueKind::Text, AddMetadataMap},
    {"t", ValueKind::Duration,
     [](T& t, const V& v) {
         // Both the recording time and the total duration receive the same microsecond value.
         t.pending.recordingTimeUs = v.integer;
         t.pending.totalDurationUs = v.integer;
     }},
    {"fs", ValueKind::Integer64,
     [](T& t, const V& v) { t.pending.outputSizeLimitBytes = v.integer; }},
    {"ss", ValueKind::Duration, [](T& t, const V& v) { t.pending.startTimeUs = v.integer; }},
    {"itsoffset", ValueKind::Duration,
     [](T& t, const V& v) { t.pending.inputTimestampOffsetUs = v.integer; }},
    {"itsscale", ValueKind::Text, SetTimestampScale},
    {"timestamp", ValueKind::Date,
     [](T& t, const V& v) {
         // The Date value in microseconds is rounded to whole seconds with llround, halves away
         // from zero: 1500000 gives 2, 1499999 gives 1.
         t.pending.recordingTimestampSeconds =
             std::llround(static_cast<double>(v.integer) / 1000000.0);
     }},
    {"metadata", ValueKind::Text, AddMetadata},
    {"dframes", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.maxDataFrames = AsInt32(v); }},
    {"benchmark", ValueKind::Text, LogDoNothing},
    {"timelimit", ValueKind::Text,
     [](T& t, const V&) { Log(t, llWarning, "Warning: -timelimit not implemented on Windows"); }},
    {"dump", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isPacketDump = v.boolean; }},
    {"hex", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isHexDump = v.boolean; }},
    {"re", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isRateEmulation = v.boolean; }},
    {"loop_input", ValueKind::Boolean,
     [](T& t, const V& v) { t.pending.isLoopInput = v.boolean; }},
    {"loop_output", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.loopOutput = AsInt32(v); }},
    {"v", ValueKind::Integer32, [](T& t, const V& v) { t.pending.verbosity = AsInt32(v); }},
    {"target", ValueKind::Text, ApplyTarget},
    {"threads", ValueKind::Text,
     [](T&, const V& v) { throw TranscodeException("TODO: option - " + v.name); }},
    {"vsync", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.videoSyncMethod = AsInt32(v); }},
    {"async", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.audioSyncMethod = AsInt32(v); }},
    {"adrift_threshold", ValueKind::Number,
     [](T& t, const V& v) { t.pending.audioDriftThresholdSeconds = static_cast<float>(v.number); }},
    {"vglobal", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.videoGlobalHeaderMode = AsInt32(v); }},
    {"copyts", ValueKind::Text, [](T& t, const V&) { t.pending.isCopyTimestamps = true; }},
    {"shortest", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isShortest = v.boolean; }},
    {"dts_delta_threshold", ValueKind::Number,
     [](T& t, const V& v) { t.pending.dtsDeltaThresholdSeconds = static_cast<float>(v.number); }},
    {"programid", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.programId = AsInt32(v); }},
    {"xerror", ValueKind::Text, [](T& t, const V&) { t.pending.isExitOnError = true; }},
    {"copyinkf", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.copyInitialNonKeyFrames = AsInt32(v); }},

    // Video options.
    {"b vb", ValueKind::Text, [](T& t, const V& v) { SetBitRate(t, v, AVMEDIA_TYPE_VIDEO); }},
    {"vframes", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.maxVideoFrames = AsInt32(v); }},
    {"r", ValueKind::Text, [](T& t, const V& v) { t.pending.frameRate = ParseFrameRate(v.text); }},
    {"s", ValueKind::Text,
     [](T& t, const V& v) {
         // Sets both dimensions and marks the size as chosen; later crop options subtract from
         // these values.
         const FrameSize size = ParseFrameSize(v.text);
         t.pending.frameWidth = size.width;
         t.pending.frameHeight = size.height;
         t.pending.isFrameSizeChosen = true;
     }},
    {"aspect", ValueKind::Text,
     [](T& t, const V& v) { t.pending.frameAspectRatio = ParseAspectRatio(v.text); }},
    {"pix_fmt", ValueKind::Text, SetPixelFormat},
    {"croptop", ValueKind::Integer32,
     [](T& t, const V& v) { ApplyCrop(t, AsInt32(v), CropSide::Top); }},
    {"cropbottom", ValueKind::Integer32,
     [](T& t, const V& v) { ApplyCrop(t, AsInt32(v), CropSide::Bottom); }},
    {"cropleft", ValueKind::Integer32,
     [](T& t, const V& v) { ApplyCrop(t, AsInt32(v), CropSide::Left); }},
    {"cropright", ValueKind::Integer32,
     [](T& t, const V& v) { ApplyCrop(t, AsInt32(v), CropSide::Right); }},
    {"padtop padbottom padleft padright padcolor", ValueKind::Text,
     [](T&, const V&) { throw TranscodeException("Please use vfilters=pad"); }},
    {"intra", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isIntraOnly = v.boolean; }},
    {"vn", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isVideoDisabled = v.boolean; }},
    {"vdt", ValueKind::Integer32, [](T& t, const V& v) { t.pending.videoDiscard = AsInt32(v); }},
    {"qscale", ValueKind::Number,
     [](T& t, const V& v) {
         // The allowed range is above 0 up to 255 inclusive: 0 or negative throws, 255 is
         // accepted.
         if (v.number <= 0.0 || v.number > 255.0) {
             throw TranscodeException("qscale must be > 0.0 and <= 255");
         }
         t.pending.videoQscale = static_cast<float>(v.number);
     }},
    {"rc_override", ValueKind::Text,
     [](T& t, const V& v) { t.pending.rateControlOverride = v.text; }},
    {"vcodec", ValueKind::Text,
     [](T& t, const V& v) {
         SetCodecChoice(t.pending.videoCodecName, t.pending.isVideoStreamCopy, v.text);
     }},
    {"me_threshold", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.meThreshold = AsInt32(v); }},
    {"sameq", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isSameQuality = v.boolean; }},
    {"pass", ValueKind::Integer32,
     [](T& t, const V& v) {
         // Checked on the full parsed integer before narrowing; only 1 and 2 are stored.
         if (v.integer != 1 && v.integer != 2) {
             throw TranscodeException("pass number can be only 1 or 2");
         }
         t.pending.pass = AsInt32(v);
     }},
    {"passlogfile", ValueKind::Text,
     [](T& t, const V& v) { t.pending.passLogFilePrefix = v.text; }},
    {"deinterlace", ValueKind::Boolean,
     [](T& t, const V& v) { t.pending.isDeinterlace = v.boolean; }},
    {"psnr", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isPsnr = v.boolean; }},
    {"vstats", ValueKind::Text, SetDefaultVideoStatsFile},
    {"vstats_file", ValueKind::Text,
     [](T& t, const V& v) { t.pending.videoStatsFileName = v.text; }},
    {"vhook", ValueKind::Text,
     [](T& t, const V& v) {
         // The hook module must load (a return of 0) before its command line is remembered; on
         // failure nothing is recorded and the option throws.
         if (t.transcoder.add_hook_module(v.text) != 0) {
             throw TranscodeException("Failed to add video hook function: " + v.text);
         }
         t.pending.hookCommandLines.push_back(v.text);
     }},
    {"vfilters vf", ValueKind::Text,
     [](T& t, const V& v) {
         // An empty value leaves any earlier filter graph in place.
         if (!v.text.empty()) {
             t.pending.videoFilterGraph = v.text;
         }
     }},
    {"intra_matrix", ValueKind::Text, [](T& t, const V& v) { SetMatrix(t.pending.intraMatrix, v.text); }},
    {"inter_matrix", ValueKind::Text, [](T& t, const V& v) { SetMatrix(t.pending.interMatrix, v.text); }},
    {"top", ValueKind::Integer32, [](T& t, const V& v) { t.pending.topFieldFirst = AsInt32(v); }},
    {"dc", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.intraDcPrecision = AsInt32(v); }},
    {"vtag", ValueKind::Text,
     [](T& t, const V& v) { t.pending.videoCodecTag = ParseFourCC(v.text, "video"); }},
    {"newvideo newaudio newsubtitle", ValueKind::Text, AddStreamToLastOutput},
    {"vlang", ValueKind::Text, [](T& t, const V& v) { t.pending.videoLanguage = v.text; }},
    {"qphist", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isQpHistogram = v.boolean; }},
    {"force_fps", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isForceFps = v.boolean; }},
    {"streamid", ValueKind::Text, SetStreamId},
    {"vc", ValueKind::Integer32, [](T& t, const V& v) { t.pending.videoChannel = AsInt32(v); }},
    {"tvstd", ValueKind::Text, [](T& t, const V& v) { t.pending.tvStandard = v.text; }},

    // Audio options.
    {"ab", ValueKind::Text, [](T& t, const V& v) { SetBitRate(t, v, AVMEDIA_TYPE_AUDIO); }},
    {"aframes", ValueKind::Integer32,
     [](T& t, const V& v) { t.pending.maxAudioFrames = AsInt32(v); }},
    {"aq", ValueKind::Number,
     [](T& t, const V& v) { t.pending.audioQscale = static_cast<float>(v.number); }},
    {"ar", ValueKind::Integer32,
     [](T& t, const V& v) {
         // A zero or negative sample rate is ignored without a message, keeping the earlier value.
         if (v.integer > 0) {
             t.pending.audioSampleRateHz = AsInt32(v);
         }
     }},
    {"ac", ValueKind::Integer32,
     [](T& t, const V& v) {
         // A zero or negative channel count is likewise ignored, keeping the earlier value.
         if (v.integer > 0) {
             t.pending.audioChannels = AsInt32(v);
         }
     }},
    {"an", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isAudioDisabled = v.boolean; }},
    {"acodec", ValueKind::Text,
     [](T& t, const V& v) {
         SetCodecChoice(t.pending.audioCodecName, t.pending.isAudioStreamCopy, v.text);
     }},
    {"atag", ValueKind::Text,
     [](T& t, const V& v) { t.pending.audioCodecTag = ParseFourCC(v.text, "audio"); }},
    {"vol", ValueKind::Integer32, [](T& t, const V& v) { t.pending.audioVolume = AsInt32(v); }},
    {"alang", ValueKind::Text, [](T& t, const V& v) { t.pending.audioLanguage = v.text; }},
    {"sample_fmt", ValueKind::Text, SetSampleFormat},

    // Subtitle options.
    {"sn", ValueKind::Boolean,
     [](T& t, const V& v) { t.pending.isSubtitleDisabled = v.boolean; }},
    {"scodec", ValueKind::Text,
     [](T& t, const V& v) {
         SetCodecChoice(t.pending.subtitleCodecName, t.pending.isSubtitleStreamCopy, v.text);
     }},
    {"slang", ValueKind::Text, [](T& t, const V& v) { t.pending.subtitleLanguage = v.text; }},
    {"stag", ValueKind::Text,
     [](T& t, const V& v) { t.pending.subtitleCodecTag = ParseFourCC(v.text, "subtitle"); }},

    // Mux, bitstream filter and preset options.
    {"isync", ValueKind::Boolean, [](T& t, const V& v) { t.pending.isInputSync = v.boolean; }},
    {"muxdelay", ValueKind::Number,
     [](T& t, const V& v) { t.pending.muxMaxDelaySeconds = static_cast<float>(v.number); }},
    {"muxpreload", ValueKind::Number,
     [](T& t, const V& v) { t.pending.muxPreloadSeconds = static_cast<float>(v.number); }},
    {"absf", ValueKind::Text,
     [](T& t, const V& v) { AddBitstreamFilter(t.pending.audioBitstreamFilters, v.text); }},
    {"vbsf", ValueKind::Text,
     [](T& t, const V& v) { AddBitstreamFilter(t.pending.videoBitstreamFilters, v.text); }},
    {"sbsf", ValueKind::Text,
     [](T& t, const V& v) { AddBitstreamFilter(t.pending.subtitleBitstreamFilters, v.text); }},
    {"apre vpre spre fpre", ValueKind::Text,
     [](T& t, const V& v) { t.transcoder.apply_preset(v.name, v.text); }},
};

// Compares whole space-separated tokens. Example: for names "i y" and name "y", the token "i"
// fails, "i " is removed, and "y" matches. With single spaces no token is empty, so an empty name
// never matches.
bool RowNames(const OptionRow& row, std::string_view name) {
    std::string_view names = row.names;
    while (!names.empty()) {
        const size_t space = names.find(' ');
        if (names.substr(0, space) == name) {
            return true;
        }
        // npos means the token just compared was the last one.
        if (space == std::string_view::npos) {
            break;
        }
        names.remove_prefix(space + 1);
    }
    return false;
}

// A linear scan over the whole table, so lookup cost grows with the number of rows.
const OptionRow* FindOptionRow(std::string_view name) {
    for (const OptionRow& row : kOptionTable) {
        if (RowNames(row, name)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

// Finds the row for the name, parses the value as the row's kind says, then calls its handler with
// the transcoder and pending_; names without a row are handed to the generic option store instead.
void TCustomTranscoder::parse_option(const std::string& name, const std::string& value) {
    const OptionRow* row = FindOptionRow(name);
    if (row == nullptr) {
        // Unknown to the libraries too: dropped without a message.
        set_generic_option(name, value);
        return;
    }
    // Binds references to the caller's name and value; the parsed fields are filled by the switch
    // below.
    OptionValue parsed{name, value};
    switch (row->kind) {
    case ValueKind::Text:
        break;
    case ValueKind::Boolean:
        parsed.boolean = ParseBooleanValue(value);
        break;
    case ValueKind::Integer32:
        parsed.integer = ParseInteger32(value);
        break;
    case ValueKind::Integer64:
        parsed.integer = ParseInteger64(value);
        break;
    case ValueKind::Number:
        parsed.number = ParseNumber(value);
        break;
    case ValueKind::Duration:
        // The Duration and Date parsers are also given the option name.
        parsed.integer = ParseDurationUs(name, value);
        break;
    case ValueKind::Date:
        parsed.integer = ParseDateUs(name, value);
        break;
    }
    // Built per call around pending_, so every handler changes the settings that later stages of
    // this transcoder read.
    OptionTarget target{*this, pending_};
    row->apply(target, parsed);
}

} // namespace talvoro
