// What the media information dialog shows about a file: texts gathered once with the probe and
// cut out of its report, then copied into the dialog's labels. No widgets here.
#pragma once

#include <string>
#include <string_view>

namespace talvoro {

struct MediaSummary {
    std::string probedName;
    std::string formatName;
    std::string formatLongName;
    std::string report;

    // Excerpts of the report; see the functions below for each cut.
    std::string videoText;
    std::string audioText;
    std::string sizeText;
    std::string durationText;
    std::string bitRateText;

    // The first audio and video streams' numbers as decimal texts; -1 where the probe has none.
    std::string sampleRate;
    std::string channels;
    std::string audioKbps;
    std::string videoKbps;
    std::string width;
    std::string height;
    std::string frameRate; // "0.00" pattern
};

// Opens `fileName` with the engine's probe and fills the summary. A file the probe cannot open
// gives empty texts and the probe's -1 values, as the dialog then shows them.
MediaSummary GatherMediaSummary(const std::string& fileName);

// Report cuts. The report's lines end in CR LF; the cuts keep whatever spacing and line breaks
// fall inside them, as the dialog shows them.
// From "Video:" up to the next ", StartTime:"; from the report's start when there is no "Video:".
std::string VideoExcerpt(std::string_view report);
std::string AudioExcerpt(std::string_view report);
// After "File Size:" up to "Duration:", the line break included.
std::string SizeExcerpt(std::string_view report);
// After "Duration:" up to 6 characters before the first "StartTime:": whole seconds.
std::string DurationExcerpt(std::string_view report);
// After "Bit Rate:" up to "Stream #0", at most 10 characters.
std::string BitRateExcerpt(std::string_view report);

// Bit/s to whole kbit/s, halves to even; -1 (unknown) gives 0.
std::string KbpsText(long long bitsPerSecond);
// Numerator / denominator with two decimals; a zero denominator gives "0.00".
std::string FrameRateText(int numerator, int denominator);

// The dialog's label texts, in the order of its three groups.
struct MediaInfoTexts {
    std::string fileName;
    std::string formatName;
    std::string duration;
    std::string fileSize;
    std::string bitRate;
    std::string formatLongName;
    std::string extension;

    std::string resolution;
    std::string frameRate;
    std::string videoBitRate;
    std::string videoStream;

    std::string sampleRate;
    std::string channels;
    std::string audioBitRate;
    std::string audioStream;
};

MediaInfoTexts MediaInfoTextsOf(const MediaSummary& summary);

// Shown when the selected row's source has gone since it was added.
inline constexpr std::string_view kMediaInfoSourceMissing = "源文件不存在或已被移动：";

} // namespace talvoro
