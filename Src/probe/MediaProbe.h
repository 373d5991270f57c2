// The media probe: opens a media file (or takes a format context that someone else opened), reads
// its container and stream information, answers questions about it and writes a text report in
// the style of the format library's stream dump, with start times, durations and metadata blocks.
//
// Failures of the operations are a false result or records left at their reset values; the text
// goes to LastErrMsg and, except for the two open failures noted at LoadFile, to the log router
// with the probe as sender. Only a missing media library raises (AssertionFailure).
//
// Threads: a probe is used from one thread at a time. The only lock it takes is the process-wide
// codec lock, around stream analysis and around closing its decoder context.
#pragma once

#include <cstdint>
#include <string>

#include "BitmapConverter.h"
#include "LibraryHandles.h"
#include "LogRouter.h"
#include "MediaComponent.h"
#include "UnicodeProtocol.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace talvoro {

// File-level facts; times in microseconds. Every number is -1 and every text empty when no file
// is open.
struct TFileStreamInfo {
    int64_t StartTime = -1; // -1 when the container has none
    int64_t Duration = -1;  // -1 when the container has none
    int32_t BitRate = -1;   // bit/s, 0 when the library does not know it
    int64_t Timestamp = -1; // seconds since 1970-01-01 UTC of "creation_time", 0 if none
    int32_t Year = -1;      // from the "year" or "date" tag, 0 if none
    int32_t Track = -1;     // from the "track" tag, 0 if none
    std::string Title;
    std::string Author; // "author", else "artist" (what demuxers write today)
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
};

// Raw times are in the stream's time base and hold AV_NOPTS_VALUE when the stream has no such
// time; the microsecond times stay -1 then.
struct TAudioStreamInfo {
    std::string Language;
    std::string CodecName; // CodecText of the stream's decoder
    int64_t RawStartTime = -1;
    int64_t StartTime = -1;
    int64_t RawDuration = -1;
    int64_t Duration = -1;
    int32_t BitRate = -1; // bit/s
    int32_t Channels = -1;
    int32_t SampleRate = -1;   // samples per second
    int32_t SampleFormat = -1; // AVSampleFormat
};

struct TVideoStreamInfo {
    std::string Language;
    std::string CodecName; // CodecText of the stream's decoder
    int64_t RawStartTime = -1;
    int64_t StartTime = -1;
    int64_t RawDuration = -1;
    int64_t Duration = -1;
    int32_t BitRate = -1; // bit/s
    int32_t Height = -1;  // Height before Width: the record's published order
    int32_t Width = -1;
    float AspectRatio = -1.0f; // display aspect ratio; an unknown sample aspect ratio counts as 1:1
    int32_t PixelFormat = -1;  // AVPixelFormat
    int32_t FrameRateNum = -1; // the stream's real base frame rate (r_frame_rate)
    int32_t FrameRateDen = -1;
};

// Holds all the logic; the rest of the system instantiates TMediaProbe.
class TCustomMediaProbe : public TMediaComponent {
public:
    TCustomMediaProbe();
    ~TCustomMediaProbe() override;
    TCustomMediaProbe(const TCustomMediaProbe&) = delete;
    TCustomMediaProbe& operator=(const TCustomMediaProbe&) = delete;

    // Opens and analyses `fileName` (UTF-8; "unicode:utf8:" names work too). An empty
    // `formatName` lets the library detect the format. Returns false with LastErrMsg on failure,
    // and no file is open then. "Unknown input format: %s" and "%s: could not find codec
    // parameters" are not logged; a failed open is. Throws AssertionFailure when one of the
    // codec, format, utility or scaling libraries is not loaded.
    bool LoadFile(const std::string& fileName, const std::string& formatName = {});
    // Forgets the file; closes it only when LoadFile opened it.
    virtual void CloseFile();
    // Uses a context that someone else opened and keeps owning (null detaches). The context must
    // outlive the attachment. Throws like LoadFile.
    virtual void AttachFormatContext(AVFormatContext* context);
    // Recounts the streams; runs after every open, attach and close.
    virtual void ParseStreams();

    void GetFileStreamInfo(TFileStreamInfo& info);
    // An index below 0 selects the first stream of the type. Repairs a stream time base with a
    // zero denominator in place before it rescales times.
    void GetAudioStreamInfo(int index, TAudioStreamInfo& info);
    void GetVideoStreamInfo(int index, TVideoStreamInfo& info);
    // The text report, each line ending in CR LF; empty when no file is open.
    std::string GetReport();

    // The open file's name (as given to LoadFile, without a "unicode:utf8:" prefix) and the input
    // format's short and long names; empty and "file not loaded." when no file is open.
    std::string FileName();
    std::string FormatName();
    std::string FormatLongName();

    int64_t FileSize() const { return fileSize_; }
    int StreamCount() const { return streamCount_; }
    int ProgramCount() const { return programCount_; }
    int AudioStreamCount() const { return audioStreamCount_; }
    int VideoStreamCount() const { return videoStreamCount_; }
    int SubtitleStreamCount() const { return subtitleStreamCount_; }
    int FirstAudioStreamIndex() const { return firstAudioStreamIndex_; }
    int FirstVideoStreamIndex() const { return firstVideoStreamIndex_; }
    int FirstSubtitleStreamIndex() const { return firstSubtitleStreamIndex_; }

    AVFormatContext* FormatContext() const { return formatContext_; }
    bool OwnsFormatContext() const { return ownsFormatContext_; }
    const std::string& ForcedFormatName() const { return forcedFormatName_; }
    const std::string& LastErrMsg() const { return lastErrMsg_; }

protected:
    // Logs `text` with the probe as sender and keeps it as LastErrMsg.
    void ReportError(TLogLevel level, const std::string& text);

private:
    // Resets to the state without a file: closes an owned context and forgets an attached one.
    void ReleaseContext();
    bool HasFile();
    // The stream of `index` if it is of `mediaType`, else null after reporting why.
    AVStream* SelectStream(int index, AVMediaType mediaType);

    AVFormatContext* formatContext_ = nullptr;
    // Set only while the context is ours; an attached context is never closed here.
    InputFilePtr ownedContext_;
    bool ownsFormatContext_ = false;
    std::string lastErrMsg_;
    std::string forcedFormatName_;
    int64_t fileSize_ = -1;
    int streamCount_ = -1;
    int programCount_ = -1;
    int audioStreamCount_ = -1;
    int videoStreamCount_ = -1;
    int subtitleStreamCount_ = -1;
    int firstAudioStreamIndex_ = -1;
    int firstVideoStreamIndex_ = -1;
    int firstSubtitleStreamIndex_ = -1;
};

class TMediaProbe : public TCustomMediaProbe {
public:
    TMediaProbe();
    ~TMediaProbe() override;

    void CloseFile() override;
    void ParseStreams() override;

    // The first video stream, else the first audio stream, else -1.
    int PrimaryStreamIndex() const { return primaryStreamIndex_; }
    // The primary stream's start time in its time base; without a primary stream the file's
    // start time in microseconds; 0 when unknown.
    int64_t PrimaryStartTime() const { return primaryStartTime_; }

private:
    void ResetFrameReader();

    int primaryStreamIndex_ = -1;
    int64_t primaryStartTime_ = 0;

    // Frame reader of the primary stream: no operation of the system reads frames through it
    // yet, but whatever it holds is released with the file (the decoder under the codec lock).
    CodecContextPtr decoderContext_;
    TBitmapConverter bitmapConverter_;
    int64_t lastPacketPts_ = AV_NOPTS_VALUE;
    int64_t lastFramePts_ = AV_NOPTS_VALUE;
    int64_t lastPacketPosition_ = -1;
};

} // namespace talvoro
