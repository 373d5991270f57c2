/*
 * Gathers a file's media facts with the engine's probe and turns them into the information
 * dialog's label texts. GatherMediaSummary loads the engine library set and opens the file, keeps
 * the probe's name, format names and text report, reads the first audio and video streams'
 * numbers, then cuts excerpts out of the report by marker positions. MediaInfoTextsOf is a
 * separate, pure step that maps a finished summary onto labels, adding units, channel names and a
 * fallback for an absent stream. When loading fails, every cut runs on an empty report and gives
 * empty text.
 */
#include "MediaSummary.h"

#include "LibraryBinder.h"
#include "MediaProbe.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace talvoro {
namespace {

// The cuts are defined by 1-based positions where 0 means "not found", and by a copy that
// clamps its start to the text and gives nothing for a count below 1; that keeps every cut
// well defined when markers are missing or out of order.
std::size_t Pos(std::string_view needle, std::string_view text) {
    // find is 0-based; adding 1 frees 0 to mean "not found". For example "ab" in "xxab" is found
    // at 2 and gives 3.
    const std::size_t at = text.find(needle);
    return at == std::string_view::npos ? 0 : at + 1;
}

// Start is 1-based and a start below 1 is taken as 1; a count past the end is clamped by substr.
// Copy("abcdef", 0, 3) gives "abc", and Copy("abc", 5, 2) gives nothing.
std::string Copy(std::string_view text, long long start, long long count) {
    if (start < 1) {
        start = 1;
    }
    if (count < 1 || start > static_cast<long long>(text.size())) {
        return {};
    }
    return std::string(
        text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

// With report "Video: h264, StartTime: 0", kindAt is 1 and startAt is 12, so the cut is
// Copy(report, 1, 11), "Video: h264". Without the kind, kindAt is 0 and the cut runs from the
// report's start to the first ", StartTime:".
std::string StreamExcerpt(std::string_view report, std::string_view kind) {
    constexpr std::string_view kStreamStart = ", StartTime:";
    const long long kindAt = static_cast<long long>(Pos(kind, report));
    const long long startAt = static_cast<long long>(Pos(kStreamStart, report));
    // This branch also covers a report with no ", StartTime:" at all (startAt 0): the count inside
    // the rest then becomes -1 and the excerpt is empty.
    if (startAt < kindAt) {
        // Another stream's line comes first: cut within the rest from this kind on.
        const std::string rest = Copy(report, kindAt, static_cast<long long>(report.size()));
        const long long restKindAt = static_cast<long long>(Pos(kind, rest));
        return Copy(rest, restKindAt, static_cast<long long>(Pos(kStreamStart, rest)) - restKindAt);
    }
    return Copy(report, kindAt, startAt - kindAt);
}

// The start is the 1-based position just after `from` and the end is the position of `to`, so the
// cut stops just before `to`. With `to` missing, the count is at most zero and the cut is empty;
// with `from` missing, the cut starts from.size() characters into the report.
std::string Between(std::string_view report, std::string_view from, std::string_view to,
                    long long endAdjust) {
    const long long start =
        static_cast<long long>(Pos(from, report)) + static_cast<long long>(from.size());
    const long long end = static_cast<long long>(Pos(to, report)) + endAdjust;
    return Copy(report, start, end - start);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An excerpt that fell back to the report's start names no stream of its kind.
std::string StreamLabel(const std::string& excerpt) {
    return StartsWith(excerpt, "File Name") ? std::string("无") : excerpt;
}

std::string ChannelsLabel(const std::string& channels) {
    if (channels == "1") {
        return "单声道";
    }
    if (channels == "2") {
        return "立体声";
    }
    // Other positive counts get the channel suffix, so "6" becomes "6" plus it; "0", negative
    // values such as the probe's -1, and empty text pass through unchanged.
    if (!channels.empty() && channels.front() != '-' && channels != "0") {
        return channels + "声道";
    }
    return channels;
}

} // namespace

std::string VideoExcerpt(std::string_view report) {
    return StreamExcerpt(report, "Video:");
}

std::string AudioExcerpt(std::string_view report) {
    return StreamExcerpt(report, "Audio:");
}

std::string SizeExcerpt(std::string_view report) {
    return Between(report, "File Size:", "Duration:", 0);
}

std::string DurationExcerpt(std::string_view report) {
    return Between(report, "Duration:", "StartTime:", -6);
}

std::string BitRateExcerpt(std::string_view report) {
    return Copy(Between(report, "Bit Rate:", "Stream #0", 0), 1, 10);
}

std::string KbpsText(long long bitsPerSecond) {
    // nearbyint rounds in the default round-to-nearest mode: 128500 gives "128" and 129500 gives
    // "130".
    return std::to_string(static_cast<long long>(std::nearbyint(bitsPerSecond / 1000.0)));
}

std::string FrameRateText(int numerator, int denominator) {
    // The zero check keeps the division defined; 30000/1001 gives "29.97".
    const double rate = denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator;
    char text[64] = {};
    std::snprintf(text, sizeof(text), "%.2f", rate);
    return text;
}

MediaSummary GatherMediaSummary(const std::string& fileName) {
    MediaSummary summary;
    TMediaProbe probe;
    TAudioStreamInfo audio;
    TVideoStreamInfo video;
    // Both the library set and the file must load; otherwise the report stays empty and the stream
    // structures keep their initial values. A stream is read only when the probe gives it a
    // non-negative index.
    if (LibraryBinder().LoadLibrarySet(EngineLibrarySet) && probe.LoadFile(fileName)) {
        summary.probedName = probe.FileName();
        summary.formatName = probe.FormatName();
        summary.formatLongName = probe.FormatLongName();
        summary.report = probe.GetReport();
        if (probe.FirstAudioStreamIndex() >= 0) {
            probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex(), audio);
        }
        if (probe.FirstVideoStreamIndex() >= 0) {
            probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex(), video);
        }
    }
    // The cuts run whether or not probing worked, so a failed probe still yields well-defined,
    // empty excerpts.
    summary.videoText = VideoExcerpt(summary.report);
    summary.audioText = AudioExcerpt(summary.report);
    summary.sizeText = SizeExcerpt(summary.report);
    summary.durationText = DurationExcerpt(summary.report);
    summary.bitRateText = BitRateExcerpt(summary.report);
    summary.sampleRate = std::to_string(audio.SampleRate);
    summary.channels = std::to_string(audio.Channels);
    summary.audioKbps = KbpsText(audio.BitRate);
    summary.videoKbps = KbpsText(video.BitRate);
    summary.width = std::to_string(video.Width);
    summary.height = std::to_string(video.Height);
    summary.frameRate = FrameRateText(video.FrameRateNum, video.FrameRateDen);
    return summary;
}

MediaInfoTexts MediaInfoTextsOf(const MediaSummary& summary) {
    // Name and extension come from the probed name; std::filesystem keeps the dot, so "/v/a.mp4"
    // gives "a.mp4" and ".mp4".
    const std::filesystem::path probed(summary.probedName);
    MediaInfoTexts texts;
    texts.fileName = probed.filename().string();
    texts.formatName = summary.formatName;
    texts.duration = summary.durationText;
    texts.fileSize = summary.sizeText;
    texts.bitRate = summary.bitRateText;
    texts.formatLongName = summary.formatLongName;
    texts.extension = probed.extension().string();
    // Joined as "width*height", so a file without video shows the two unknown values, for example
    // "-1*-1".
    texts.resolution = summary.width + "*" + summary.height;
    texts.frameRate = summary.frameRate;
    texts.videoBitRate = summary.videoKbps + "  kbps";
    texts.videoStream = StreamLabel(summary.videoText);
    texts.sampleRate = summary.sampleRate;
    texts.channels = ChannelsLabel(summary.channels);
    texts.audioBitRate = summary.audioKbps + "  kbps";
    texts.audioStream = StreamLabel(summary.audioText);
    return texts;
}

} // namespace talvoro
