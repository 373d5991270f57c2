/*
 * Exercises how a transcoding task turns option texts and single name/value pairs into settings,
 * using GoogleTest. Option texts are split into lines by SplitOptionsText and fed through
 * apply_options_text. Each name then reaches parse_option, which either sets a field of the
 * pending settings, logs a message, raises an exception, or passes the pair to the generic option
 * store. That store holds library contexts per media type, plus format and scaler contexts, and
 * apply_stored_options later copies the stored values into real encoder, decoder and muxer
 * contexts. The fixture captures everything logged during a test so that messages can be checked
 * by sender, level and text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "EngineErrors.h"
#include "LibraryHandles.h"
#include "LogCapture.h"
#include "LogRouter.h"
#include "OptionValues.h"
#include "TranscoderTask.h"
#include "UnicodeProtocol.h"

namespace talvoro {
namespace {

using testing::LoggedLine;

// "1,2,...,count": coefficient i is i + 1.
std::string NumberList(int count) {
    // Builds the comma-separated list incrementally, so NumberList(3) gives "1,2,3" and
    // NumberList(0) gives an empty string; the matrix tests use it to produce exactly 63, 64 or 65
    // coefficients.
    std::string text;
    for (int index = 0; index < count; ++index) {
        // The comma is prepended from the second item onward, so the list never starts or ends
        // with a separator.
        text += (index > 0 ? "," : "") + std::to_string(index + 1);
    }
    return text;
}

// Captures what reaches the log router (component messages and library lines) for one test and
// puts the router back as it was.
class TranscoderOptionsTest : public ::testing::Test {
protected:
    // Capture starts at the info level before each test body runs, so the informative and warning
    // messages the tests look for are recorded.
    void SetUp() override { capture_.emplace(llInfo); }

    // Resetting the optional ends the capture inside the test, which is what hands the router back
    // before the next test starts.
    void TearDown() override { capture_.reset(); }

    // Drains the captured lines, so a second call returns only what was logged after the first;
    // the crop test relies on this to check two phases separately.
    std::vector<LoggedLine> TakeMessages() { return capture_->TakeLines(); }

    // The task's own log lines carry the address of its TCustomTranscoder base as their sender, so
    // the tests compare against that address to tell task messages from library messages.
    static const void* SenderOf(const TTranscoder& task) {
        return static_cast<const TCustomTranscoder*>(&task);
    }

    // Gives direct access to the per-media-type library context that the generic store writes
    // into, so tests can read fields such as bit_rate or gop_size after an option was stored.
    static AVCodecContext* CodecOptions(TTranscoder& task, AVMediaType type) {
        return task.option_store().codec_options(type);
    }

private:
    // Held in an optional so that construction and destruction follow SetUp and TearDown rather
    // than the fixture's own lifetime.
    std::optional<testing::ScopedLogCapture> capture_;
};

// --- Options texts ---------------------------------------------------------------------------

TEST(OptionsTextSplitTest, SplitsLinesNamesAndValues) {
    // Each case pairs a raw text with the name/value pairs expected in order, so an empty vector
    // means the text yields no lines at all.
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> lines;
    };
    // Together the cases pin down the splitting rules. CR, LF, CRLF and the literal upper-case
    // "<CRLF>" marker all end a line, and empty lines are dropped. Only the first '=' separates
    // name from value, and names are lower-cased while values keep their case. A line without '='
    // gets an empty value. Surrounding blanks of the whole text are trimmed, but blanks next to
    // '=' are kept, as in "b " and " 1000".
    const Case cases[] = {
        {"", {}},
        {" \t\r\n \r\n  ", {}},
        {"VCODEC=mpeg4", {{"vcodec", "mpeg4"}}},
        {"vcodec=mpeg4<CRLF>b=800000<CRLF>deinterlace=1",
         {{"vcodec", "mpeg4"}, {"b", "800000"}, {"deinterlace", "1"}}},
        {"a=1\r\nb=2\rc=3\nd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"a=1\r\rb=2\n\nc=3<CRLF><CRLF>", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"b = 1000", {{"b ", " 1000"}}},
        {"metadata=title=a=b", {{"metadata", "title=a=b"}}},
        {"deinterlace", {{"deinterlace", ""}}},
        {"  s=320*240 (PSP)  \r\n", {{"s", "320*240 (PSP)"}}},
        {"Title=Ab Cd", {{"title", "Ab Cd"}}},
        // Only the upper-case marker separates lines.
        {"a=1<crlf>b=2", {{"a", "1<crlf>b=2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::pair<std::string, std::string>> lines;
        // Only name and value are compared, so other members of OptionLine do not affect these
        // cases.
        for (const OptionLine& line : SplitOptionsText(c.text)) {
            lines.emplace_back(line.name, line.value);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(TranscoderOptionsTest, BlankTextsApplyNothing) {
    // Covers the empty text, blanks only, line breaks only and bare markers. In each case no
    // settings change, nothing is stored and nothing is logged.
    for (const char* text : {"", "   ", "\r\n\t \n", "<CRLF><CRLF>"}) {
        TTranscoder task;
        task.apply_options_text(text, true);
        EXPECT_TRUE(task.pending() == PendingSettings{});
        EXPECT_TRUE(task.option_store().names_set().empty());
    }
    EXPECT_TRUE(TakeMessages().empty());
}

// The second argument of apply_options_text decides whether codec-selection and frame-size lines
// are honoured. With true, vcodec, acodec, scodec and s take effect. With false, those lines are
// ignored, while deinterlace and the generic b still apply, as the paired checks show.
TEST_F(TranscoderOptionsTest, CodecLinesApplyOnlyToInputTexts) {
    const char* text = "vcodec=mpeg4<CRLF>b=800000<CRLF>deinterlace=1<CRLF>acodec=copy"
                       "<CRLF>scodec=mov_text<CRLF>s=320x240";
    TTranscoder input;
    input.apply_options_text(text, true);
    EXPECT_EQ(input.pending().videoCodecName, "mpeg4");
    EXPECT_TRUE(input.pending().isAudioStreamCopy);
    EXPECT_EQ(input.pending().subtitleCodecName, "mov_text");
    EXPECT_EQ(input.pending().frameWidth, 320);
    EXPECT_TRUE(input.pending().isDeinterlace);
    EXPECT_EQ(CodecOptions(input, AVMEDIA_TYPE_VIDEO)->bit_rate, 800000);

    TTranscoder output;
    // Same text as above: the only difference is that the output task is told to skip codec lines.
    output.apply_options_text(text, false);
    EXPECT_EQ(output.pending().videoCodecName, "");
    EXPECT_FALSE(output.pending().isAudioStreamCopy);
    EXPECT_EQ(output.pending().subtitleCodecName, "");
    EXPECT_EQ(output.pending().frameWidth, 0);
    EXPECT_TRUE(output.pending().isDeinterlace);
    EXPECT_EQ(CodecOptions(output, AVMEDIA_TYPE_VIDEO)->bit_rate, 800000);
}

TEST_F(TranscoderOptionsTest, OutputSetupLinesAreSkippedInEveryText) {
    // "newvideo" would raise without an output file; none of these lines may reach parse_option.
    const char* text = "newvideo=1\nnewaudio\nnewsubtitle=\napre=hq\nvpre=libx264-default\n"
                       "spre=x\nvfilters=scale=320:240\nvf=hflip";
    // Both modes are tried, because output-setup lines such as presets, filter graphs and the
    // new-stream options are skipped whether or not codec lines are honoured.
    for (bool withCodecLines : {true, false}) {
        TTranscoder task;
        EXPECT_NO_THROW(task.apply_options_text(text, withCodecLines));
        EXPECT_TRUE(task.pending() == PendingSettings{});
    }
}

// Texts lower-case names before dispatch, so "VCODEC" and "DeInterlace" work there. parse_option
// compares names exactly, so the upper-case forms below match no setting and are not stored
// either.
TEST_F(TranscoderOptionsTest, NamesAreLowerCasedInTextsButMatchedExactlyByParseOption) {
    TTranscoder task;
    task.apply_options_text("VCODEC=mpeg4\nDeInterlace=1", false);
    // The first text passes false, so vcodec was skipped; this second call with true is what
    // actually sets the codec name.
    task.apply_options_text("VCODEC=mpeg4", true);
    EXPECT_EQ(task.pending().videoCodecName, "mpeg4");
    EXPECT_TRUE(task.pending().isDeinterlace);

    TTranscoder direct;
    direct.parse_option("VCODEC", "mpeg4");
    direct.parse_option("Deinterlace", "1");
    EXPECT_TRUE(direct.pending() == PendingSettings{});
    EXPECT_TRUE(direct.option_store().names_set().empty());
}

// A blank before a name survives splitting, so " deinterlace" does not match the dispatched name.
// "b " matches no dispatched name either, but the generic store trims it and stores it as "b" with
// the value 1000.
TEST_F(TranscoderOptionsTest, BlanksAroundNamesReachTheGenericStoreTrimmed) {
    TTranscoder task;
    task.apply_options_text("vol=300\n deinterlace=1\nb = 1000", true);
    EXPECT_EQ(task.pending().audioVolume, 300);
    EXPECT_FALSE(task.pending().isDeinterlace) << "a blank before the name matches no row";
    EXPECT_EQ(task.option_store().names_set(), std::vector<std::string>{"b"});
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->bit_rate, 1000);
}

// Lines are applied in order, and an exception stops the text at the failing line. Earlier lines
// (vol, g) keep their effect, while later lines (vn, ac) are never applied. The rejected qscale
// leaves videoQscale at its default of zero.
TEST_F(TranscoderOptionsTest, AnExceptionEndsTheTextAndKeepsEarlierLines) {
    TTranscoder task;
    try {
        task.apply_options_text("vol=512<CRLF>g=30<CRLF>qscale=0<CRLF>vn=1<CRLF>ac=1", true);
        FAIL() << "qscale=0 must be rejected";
    } catch (const TranscodeException& error) {
        EXPECT_STREQ(error.what(), "qscale must be > 0.0 and <= 255");
    }
    EXPECT_EQ(task.pending().audioVolume, 512);
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->gop_size, 30);
    EXPECT_EQ(task.pending().videoQscale, 0.0f);
    EXPECT_FALSE(task.pending().isVideoDisabled);
    // The channel count stays at its default of 2 because "ac=1" came after the failing line.
    EXPECT_EQ(task.pending().audioChannels, 2);

    // A value that cannot be converted ("ten") ends the text the same way, only with a
    // ConversionError instead of a TranscodeException.
    TTranscoder conversion;
    EXPECT_THROW(conversion.apply_options_text("vol=512\nvframes=ten\nvn=1", true),
                 ConversionError);
    EXPECT_EQ(conversion.pending().audioVolume, 512);
    EXPECT_FALSE(conversion.pending().isVideoDisabled);
}

// --- The dispatcher: rejected values --------------------------------------------------------

enum class Raises { Transcode, Conversion, Assertion };

TEST_F(TranscoderOptionsTest, RejectedValuesRaiseTheirMessageAndChangeNothing) {
    // Each case can first apply some "before" options, for example a frame size that the crop
    // checks measure against, and then applies the rejected name/value pair.
    struct Case {
        std::vector<std::pair<std::string, std::string>> before;
        std::string name;
        std::string value;
        Raises kind;
        std::string message; // empty: any text
    };
    // 63 coefficients is one short of a full matrix, so the error reports the last index read, 62.
    const std::string matrix63 = NumberList(63);
    // Covers several kinds of rejected input. There are malformed sizes, rates and ratios, as well
    // as out-of-range qscale and pass values. Options that are deliberately refused include
    // padding and threads. Other cases are streamid and itsscale with bad syntax or an index of 20
    // or more, unknown formats and bitstream filters, and new-stream options without an output
    // file. Codec tags must be exactly four characters, and durations and dates must parse. The
    // "before" list also shows an inter matrix of 64 values being kept when a later two-value
    // matrix fails at coeff 1.
    const Case cases[] = {
        {{}, "s", "320x", Raises::Transcode, "Incorrect frame size"},
        {{}, "s", "abc", Raises::Transcode, "Incorrect frame size"},
        {{}, "s", "0x0", Raises::Transcode, "Incorrect frame size"},
        {{}, "r", "abc", Raises::Transcode, "Incorrect frame rate"},
        {{}, "r", "0", Raises::Transcode, "Incorrect frame rate"},
        {{}, "aspect", "16:0", Raises::Transcode, "Incorrect aspect ratio specification."},
        {{}, "aspect", "abc", Raises::Transcode, "Incorrect aspect ratio specification."},
        {{}, "aspect", "-4:3", Raises::Transcode, "Incorrect aspect ratio specification."},
        {{}, "qscale", "0", Raises::Transcode, "qscale must be > 0.0 and <= 255"},
        {{}, "qscale", "255.5", Raises::Transcode, "qscale must be > 0.0 and <= 255"},
        {{}, "qscale", "-1", Raises::Transcode, "qscale must be > 0.0 and <= 255"},
        {{}, "padtop", "16", Raises::Transcode, "Please use vfilters=pad"},
        {{}, "padcolor", "000000", Raises::Transcode, "Please use vfilters=pad"},
        {{}, "threads", "2", Raises::Transcode, "TODO: option - threads"},
        {{},
         "streamid",
         "3",
         Raises::Transcode,
         "Invalid value \"3\" for option \"streamid\", required syntax is \"index:value\""},
        {{},
         "streamid",
         ":3",
         Raises::Transcode,
         "Invalid value \":3\" for option \"streamid\", required syntax is \"index:value\""},
        {{},
         "streamid",
         "3:",
         Raises::Transcode,
         "Invalid value \"3:\" for option \"streamid\", required syntax is \"index:value\""},
        {{}, "streamid", "20:1", Raises::Transcode, ""},
        {{}, "streamid", "a:1", Raises::Conversion, ""},
        {{}, "metadata", "title", Raises::Transcode, "Missing ="},
        {{}, "itsscale", "20:2", Raises::Transcode, "stream index over MAX_STREAMS(20)"},
        {{}, "itsscale", "-1:2", Raises::Transcode, "stream index over MAX_STREAMS(20)"},
        {{}, "itsscale", "1:x", Raises::Conversion, ""},
        {{},
         "intra_matrix",
         matrix63,
         Raises::Transcode,
         "Syntax error in matrix \"" + matrix63 + "\" at coeff 62"},
        {{{"inter_matrix", NumberList(64)}},
         "inter_matrix",
         "1,2",
         Raises::Transcode,
         "Syntax error in matrix \"1,2\" at coeff 1"},
        {{}, "pass", "3", Raises::Transcode, "pass number can be only 1 or 2"},
        {{}, "pass", "0", Raises::Transcode, "pass number can be only 1 or 2"},
        {{}, "pix_fmt", "yuv999", Raises::Transcode, "Unknown pixel format requested: yuv999"},
        {{}, "sample_fmt", "s17", Raises::Transcode, "Unknown sample format requested: s17"},
        {{}, "vbsf", "no_such_bsf", Raises::Transcode, "Unknown bitstream filter no_such_bsf"},
        {{},
         "absf",
         " no_such_bsf=1 ",
         Raises::Transcode,
         "Unknown bitstream filter no_such_bsf=1"},
        {{}, "newvideo", "", Raises::Transcode, "At least one output file must be specified"},
        {{}, "newaudio", "1", Raises::Transcode, "At least one output file must be specified"},
        {{}, "newsubtitle", "", Raises::Transcode, "At least one output file must be specified"},
        {{}, "vtag", "XVI", Raises::Assertion, "video tag parameter must be 4 chars"},
        {{}, "atag", "mp4a1", Raises::Assertion, "audio tag parameter must be 4 chars"},
        {{}, "stag", "", Raises::Assertion, "subtitle tag parameter must be 4 chars"},
        {{}, "t", "abc", Raises::Transcode, "Invalid duration specification for t: abc"},
        {{}, "ss", "1:xx", Raises::Transcode, "Invalid duration specification for ss: 1:xx"},
        {{}, "itsoffset", "", Raises::Transcode, "Invalid duration specification for itsoffset: "},
        {{},
         "timestamp",
         "someday",
         Raises::Transcode,
         "Invalid date specification for timestamp: someday"},
        {{}, "vframes", "12a", Raises::Conversion, ""},
        {{}, "vol", "", Raises::Conversion, ""},
        {{}, "ar", "44.1", Raises::Conversion, ""},
        {{}, "fs", "1e9", Raises::Conversion, ""},
        {{}, "aq", "1,5", Raises::Conversion, ""},
        {{}, "v", "2147483648", Raises::Conversion, ""},
        {{}, "loglevel", "loud", Raises::Conversion, ""},
        {{{"s", "640x480"}},
         "croptop",
         "480",
         Raises::Transcode,
         "Vertical crop dimensions are outside the range of the original image.\n"
         "Remember to crop first and scale second."},
        {{{"s", "640x480"}},
         "cropbottom",
         "481",
         Raises::Transcode,
         "Vertical crop dimensions are outside the range of the original image.\n"
         "Remember to crop first and scale second."},
        {{{"s", "640x480"}},
         "cropleft",
         "640",
         Raises::Transcode,
         "Horizontal crop dimensions are outside the range of the original image.\n"
         "Remember to crop first and scale second."},
        {{},
         "cropright",
         "8",
         Raises::Transcode,
         "Horizontal crop dimensions are outside the range of the original image.\n"
         "Remember to crop first and scale second."},
    };
    // Every case gets a fresh task, so settings left behind by one case cannot make another case
    // pass or fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        TTranscoder task;
        for (const auto& [name, value] : c.before) {
            task.parse_option(name, value);
        }
        // A snapshot taken after the "before" options, so the final check isolates the effect of
        // the rejected option alone.
        const PendingSettings before = task.pending();
        std::string message;
        bool hasRaisedExpected = false;
        try {
            // Only the three exception types of Raises are caught. If no exception is thrown,
            // hasRaisedExpected stays false and the case fails with an empty message.
            task.parse_option(c.name, c.value);
        } catch (const TranscodeException& error) {
            hasRaisedExpected = c.kind == Raises::Transcode;
            message = error.what();
        } catch (const ConversionError& error) {
            hasRaisedExpected = c.kind == Raises::Conversion;
            message = error.what();
        } catch (const AssertionFailure& error) {
            hasRaisedExpected = c.kind == Raises::Assertion;
            message = error.what();
        }
        EXPECT_TRUE(hasRaisedExpected) << "raised: \"" << message << "\"";
        // Cases with an empty expected message only require that the exception carries some text.
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        } else {
            EXPECT_FALSE(message.empty());
        }
        // A rejected option must leave every pending setting as it was, including values that
        // would be partly parsed before the error.
        EXPECT_TRUE(task.pending() == before) << "a rejected option changed the settings";
    }
}

// --- The dispatcher: accepted values ---------------------------------------------------------

TEST_F(TranscoderOptionsTest, AcceptedValuesSetTheirSetting) {
    // Each case supplies its own check on the pending settings, because different options set
    // different fields.
    struct Case {
        std::string name;
        std::string value;
        std::function<void(const PendingSettings&)> check;
    };
    // Returns a checker bound to the expected width and height, so each size case stays on one
    // line.
    const auto frameSize = [](int width, int height) {
        return [=](const PendingSettings& p) {
            EXPECT_EQ(p.frameWidth, width);
            EXPECT_EQ(p.frameHeight, height);
        };
    };
    const auto frameRate = [](int num, int den) {
        return [=](const PendingSettings& p) {
            EXPECT_EQ(p.frameRate.num, num);
            EXPECT_EQ(p.frameRate.den, den);
        };
    };
    // Documents the accepted forms. Sizes may use x, * or : as separator, allow trailing text, or
    // be given as an abbreviation. Rates accept fractions, abbreviations and decimals, for example
    // "29.97" gives 2997/100. Ratios "16:9" give about 1.7777778. Flag options such as
    // deinterlace, copyts and xerror are set whatever their value, even "no" or "0". "copy"
    // selects stream copy without storing a codec name. "ar=0" and "ac=-1" leave the defaults
    // 44100 and 2.
    const Case cases[] = {
        {"s", "320*240 (PSP)", frameSize(320, 240)},
        {"s", "640x480", frameSize(640, 480)},
        {"s", "176:144", frameSize(176, 144)},
        {"s", "qvga", frameSize(320, 240)},
        {"s", "1280x720 HD", frameSize(1280, 720)},
        {"r", "30000/1001", frameRate(30000, 1001)},
        {"r", "ntsc", frameRate(30000, 1001)},
        {"r", "25:1", frameRate(25, 1)},
        {"r", "29.97", frameRate(2997, 100)},
        {"aspect", "16:9",
         [](const PendingSettings& p) { EXPECT_FLOAT_EQ(p.frameAspectRatio, 1.7777778f); }},
        {"aspect", "1.5", [](const PendingSettings& p) { EXPECT_EQ(p.frameAspectRatio, 1.5f); }},
        {"qscale", "255", [](const PendingSettings& p) { EXPECT_EQ(p.videoQscale, 255.0f); }},
        {"qscale", "0.5", [](const PendingSettings& p) { EXPECT_EQ(p.videoQscale, 0.5f); }},
        {"deinterlace", "", [](const PendingSettings& p) { EXPECT_TRUE(p.isDeinterlace); }},
        {"deinterlace", "no", [](const PendingSettings& p) { EXPECT_TRUE(p.isDeinterlace); }},
        {"vn", "1", [](const PendingSettings& p) { EXPECT_TRUE(p.isVideoDisabled); }},
        {"copyts", "0", [](const PendingSettings& p) { EXPECT_TRUE(p.isCopyTimestamps); }},
        {"xerror", "0", [](const PendingSettings& p) { EXPECT_TRUE(p.isExitOnError); }},
        {"vcodec", "", [](const PendingSettings& p) { EXPECT_TRUE(p == PendingSettings{}); }},
        {"vfilters", "", [](const PendingSettings& p) { EXPECT_TRUE(p == PendingSettings{}); }},
        {"vf", "hflip", [](const PendingSettings& p) { EXPECT_EQ(p.videoFilterGraph, "hflip"); }},
        {"acodec", "copy",
         [](const PendingSettings& p) {
             EXPECT_TRUE(p.isAudioStreamCopy);
             EXPECT_EQ(p.audioCodecName, "");
         }},
        {"scodec", "copy", [](const PendingSettings& p) { EXPECT_TRUE(p.isSubtitleStreamCopy); }},
        {"ar", "22050", [](const PendingSettings& p) { EXPECT_EQ(p.audioSampleRateHz, 22050); }},
        {"ar", "0", [](const PendingSettings& p) { EXPECT_EQ(p.audioSampleRateHz, 44100); }},
        {"ac", "-1", [](const PendingSettings& p) { EXPECT_EQ(p.audioChannels, 2); }},
        {"ac", "6", [](const PendingSettings& p) { EXPECT_EQ(p.audioChannels, 6); }},
        {"vol", "512", [](const PendingSettings& p) { EXPECT_EQ(p.audioVolume, 512); }},
        {"aq", "-2.5", [](const PendingSettings& p) { EXPECT_EQ(p.audioQscale, -2.5f); }},
        {"pass", "2", [](const PendingSettings& p) { EXPECT_EQ(p.pass, 2); }},
        {"streamid", "3:7", [](const PendingSettings& p) { EXPECT_EQ(p.streamIdMap[3], 7); }},
        {"metadata", "title=a=b",
         [](const PendingSettings& p) {
             ASSERT_EQ(p.metadata.size(), 1u);
             EXPECT_EQ(p.metadata[0].first, "title");
             EXPECT_EQ(p.metadata[0].second, "a=b");
         }},
        {"metadata", "comment=",
         [](const PendingSettings& p) {
             ASSERT_EQ(p.metadata.size(), 1u);
             EXPECT_EQ(p.metadata[0].second, "");
         }},
        {"itsscale", "1:2.5",
         [](const PendingSettings& p) { EXPECT_EQ(p.nextInputTimestampScale[1], 2.5); }},
        {"itsscale", "0x13,0.5",
         [](const PendingSettings& p) { EXPECT_EQ(p.nextInputTimestampScale[19], 0.5); }},
        {"map", "0:1",
         [](const PendingSettings& p) {
             ASSERT_EQ(p.streamMaps.size(), 1u);
             EXPECT_TRUE(p.streamMaps[0] == (StreamMap{0, 1, 0, 1}));
         }},
        {"map", "0.1:1.0",
         [](const PendingSettings& p) {
             ASSERT_EQ(p.streamMaps.size(), 1u);
             EXPECT_TRUE(p.streamMaps[0] == (StreamMap{0, 1, 1, 0}));
         }},
        {"map", "0x1:010",
         [](const PendingSettings& p) {
             ASSERT_EQ(p.streamMaps.size(), 1u);
             EXPECT_TRUE(p.streamMaps[0] == (StreamMap{1, 8, 1, 8}));
         }},
        {"map_meta_data", "1:0",
         [](const PendingSettings& p) {
             ASSERT_EQ(p.metadataMaps.size(), 1u);
             EXPECT_TRUE(p.metadataMaps[0] == (MetadataMap{1, 0}));
         }},
        {"vtag", "XVID",
         [](const PendingSettings& p) {
             EXPECT_EQ(p.videoCodecTag,
                       static_cast<uint32_t>('X' | 'V' << 8 | 'I' << 16 | 'D' << 24));
         }},
        {"atag", "mp4a",
         [](const PendingSettings& p) { EXPECT_EQ(p.audioCodecTag & 0xff, uint32_t{'m'}); }},
        {"t", "01:02:03.5",
         [](const PendingSettings& p) {
             EXPECT_EQ(p.recordingTimeUs, 3723500000);
             EXPECT_EQ(p.totalDurationUs, 3723500000);
         }},
        {"ss", "-1.5", [](const PendingSettings& p) { EXPECT_EQ(p.startTimeUs, -1500000); }},
        {"itsoffset", "90",
         [](const PendingSettings& p) { EXPECT_EQ(p.inputTimestampOffsetUs, 90000000); }},
        {"timestamp", "2000-01-01 00:00:00.6Z",
         [](const PendingSettings& p) { EXPECT_EQ(p.recordingTimestampSeconds, 946684801); }},
        {"fs", "12345678901",
         [](const PendingSettings& p) { EXPECT_EQ(p.outputSizeLimitBytes, 12345678901); }},
        {"f", "mp4", [](const PendingSettings& p) { EXPECT_EQ(p.forcedFormatName, "mp4"); }},
        {"f", "pgmyuv",
         [](const PendingSettings& p) {
             EXPECT_EQ(p.forcedFormatName, "image2");
             EXPECT_TRUE(p.isPgmyuvCompatibility);
         }},
        {"pix_fmt", "yuv422p",
         [](const PendingSettings& p) { EXPECT_EQ(p.pixelFormat, AV_PIX_FMT_YUV422P); }},
        {"sample_fmt", "s16",
         [](const PendingSettings& p) { EXPECT_EQ(p.sampleFormat, AV_SAMPLE_FMT_S16); }},
        {"rc_override", "0,100,5",
         [](const PendingSettings& p) { EXPECT_EQ(p.rateControlOverride, "0,100,5"); }},
        {"muxdelay", "0.25",
         [](const PendingSettings& p) { EXPECT_EQ(p.muxMaxDelaySeconds, 0.25f); }},
        {"muxpreload", "0.44",
         [](const PendingSettings& p) { EXPECT_EQ(p.muxPreloadSeconds, 0.44f); }},
        {"dts_delta_threshold", "3",
         [](const PendingSettings& p) { EXPECT_EQ(p.dtsDeltaThresholdSeconds, 3.0f); }},
        {"vhook", TALVORO_INVERT_BAND_HOOK "|8|16",
         [](const PendingSettings& p) {
             EXPECT_EQ(p.hookCommandLines,
                       std::vector<std::string>{TALVORO_INVERT_BAND_HOOK "|8|16"});
         }},
        {"vpre", "libx264-main",
         [](const PendingSettings& p) {
             using Options = std::vector<std::pair<std::string, std::string>>;
             EXPECT_EQ(p.videoEncoderPrivateOptions, (Options{{"8x8dct", "0"}}));
         }},
        {"apre", "", [](const PendingSettings& p) { EXPECT_TRUE(p == PendingSettings{}); }},
    };
    // Each case runs on a fresh task, so a failing check points at one option only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        TTranscoder task;
        // ASSERT rather than EXPECT: if parsing throws, the check must not run on settings the
        // option never reached.
        ASSERT_NO_THROW(task.parse_option(c.name, c.value));
        c.check(task.pending());
        // Every option in this table is handled by the dispatcher itself, so none of them may
        // leave a name in the generic store.
        EXPECT_TRUE(task.option_store().names_set().empty()) << "reached the generic store";
    }
}

// A later codec choice replaces an earlier one. After "copy" the name is cleared and stream copy
// is set, and a following real codec name clears stream copy again, as the audio pair shows.
TEST_F(TranscoderOptionsTest, CodecChoicesFollowTheLastName) {
    TTranscoder task;
    task.parse_option("vcodec", "mpeg4");
    task.parse_option("vcodec", "copy");
    EXPECT_EQ(task.pending().videoCodecName, "");
    EXPECT_TRUE(task.pending().isVideoStreamCopy);
    task.parse_option("acodec", "mp2");
    task.parse_option("acodec", "libmp3lame");
    EXPECT_EQ(task.pending().audioCodecName, "libmp3lame");
    EXPECT_FALSE(task.pending().isAudioStreamCopy);
}

TEST_F(TranscoderOptionsTest, MatricesTakeTheFirst64Coefficients) {
    for (int count : {64, 65}) {
        SCOPED_TRACE(count);
        TTranscoder task;
        // With 64 and with 65 values the matrix holds 1..64, so values after the 64th are ignored
        // rather than rejected. Setting the intra matrix leaves the inter matrix empty.
        task.parse_option("intra_matrix", NumberList(count));
        ASSERT_TRUE(task.pending().intraMatrix.has_value());
        const QuantMatrix& matrix = *task.pending().intraMatrix;
        EXPECT_EQ(matrix[0], 1);
        EXPECT_EQ(matrix[63], 64);
        EXPECT_FALSE(task.pending().interMatrix.has_value());
    }
    TTranscoder task;
    // 70000 followed by 63 more values is a full matrix whose first value does not fit in 16 bits.
    task.parse_option("inter_matrix", "70000," + NumberList(63));
    // The expected value is 70000 masked to its low 16 bits, 4464, so oversized coefficients are
    // truncated, not rejected.
    EXPECT_EQ((*task.pending().interMatrix)[0], 70000 & 0xffff) << "16 bits per coefficient";
}

// Filters of each kind append to their own chain in the order given, and video, audio and subtitle
// chains stay separate.
TEST_F(TranscoderOptionsTest, BitstreamFiltersJoinTheChainOfTheirKind) {
    TTranscoder task;
    task.parse_option("vbsf", "h264_mp4toannexb");
    task.parse_option("vbsf", "dump_extra=keyframe");
    task.parse_option("absf", "aac_adtstoasc");
    // An empty value and a value with an empty name before '=' add no filter, so the subtitle
    // chain stays empty.
    task.parse_option("sbsf", "");
    task.parse_option("sbsf", "=null");
    const PendingSettings& p = task.pending();
    ASSERT_EQ(p.videoBitstreamFilters.size(), 2u);
    // "dump_extra=keyframe" is looked up by the part before '='; the chain entry's name shows only
    // "dump_extra".
    EXPECT_STREQ(p.videoBitstreamFilters[0]->name, "h264_mp4toannexb");
    EXPECT_STREQ(p.videoBitstreamFilters[1]->name, "dump_extra");
    ASSERT_EQ(p.audioBitstreamFilters.size(), 1u);
    EXPECT_STREQ(p.audioBitstreamFilters[0]->name, "aac_adtstoasc");
    EXPECT_TRUE(p.subtitleBitstreamFilters.empty());
}

TEST_F(TranscoderOptionsTest, CropReducesTheFrameSizeWithAWarning) {
    TTranscoder task;
    task.parse_option("s", "640x480");
    // Crops of zero or less change nothing and, as the following empty log check shows, raise no
    // warning.
    task.parse_option("croptop", "0");
    task.parse_option("cropleft", "-4");
    EXPECT_EQ(task.pending().frameHeight, 480);
    EXPECT_EQ(task.pending().frameWidth, 640);
    EXPECT_TRUE(TakeMessages().empty());

    // Each positive crop shrinks the pending frame size. From 640x480, top 8 plus bottom 8 give
    // 480 - 16 = 464, and left 16 plus right 4 give 640 - 20 = 620.
    task.parse_option("croptop", "8");
    task.parse_option("cropbottom", "8");
    task.parse_option("cropleft", "16");
    task.parse_option("cropright", "4");
    const PendingSettings& p = task.pending();
    EXPECT_EQ(p.frameHeight, 464);
    EXPECT_EQ(p.frameWidth, 620);
    EXPECT_EQ(p.cropTop, 8);
    EXPECT_EQ(p.cropBottom, 8);
    EXPECT_EQ(p.cropLeft, 16);
    EXPECT_EQ(p.cropRight, 4);
    // One deprecation warning per positive crop, four in all, each sent by the task itself.
    const auto messages = TakeMessages();
    ASSERT_EQ(messages.size(), 4u);
    for (const LoggedLine& logged : messages) {
        EXPECT_EQ(logged.sender, SenderOf(task));
        EXPECT_EQ(logged.level, llWarning);
        EXPECT_EQ(logged.message, "CropXXX is deprecated in favor of the crop avfilter");
    }
}

// --- Logged messages --------------------------------------------------------------------------

TEST_F(TranscoderOptionsTest, InformativeOptionsLogTheirMessage) {
    // Each case names one option and, if any, the single message the task itself must log for it
    // at the given level.
    struct Case {
        std::string name;
        std::string value;
        TLogLevel level;
        std::string message;
    };
    // Bit rates below the threshold warn because the value is read as bits per second; "999" warns
    // and "1000" does not.
    const std::string bitRateWarning =
        "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    // Help and listing options, input and overwrite options, and benchmark do nothing but log "Do
    // nothing". timelimit logs a warning, and "f=pgmyuv" logs a deprecation note. The last three
    // cases log nothing from the task, the last one because the library rejects "abc" before any
    // bit-rate check.
    const Case cases[] = {
        {"L", "", llInfo, "Do nothing: option - L"},
        {"h", "1", llInfo, "Do nothing: option - h"},
        {"version", "", llInfo, "Do nothing: option - version"},
        {"formats", "", llInfo, "Do nothing: option - formats"},
        {"codecs", "", llInfo, "Do nothing: option - codecs"},
        {"bsfs", "", llInfo, "Do nothing: option - bsfs"},
        {"protocols", "", llInfo, "Do nothing: option - protocols"},
        {"filters", "", llInfo, "Do nothing: option - filters"},
        {"i", "in.avi", llInfo, "Do nothing: option - i"},
        {"y", "", llInfo, "Do nothing: option - y"},
        {"benchmark", "1", llInfo, "Do nothing: option - benchmark"},
        {"timelimit", "10", llWarning, "Warning: -timelimit not implemented on Windows"},
        {"f", "pgmyuv", llInfo, "pgmyuv format is deprecated, use image2"},
        {"ab", "128", llWarning, bitRateWarning},
        {"b", "999", llWarning, bitRateWarning},
        {"vb", "64", llWarning, bitRateWarning},
        {"ab", "128000", llInfo, ""},
        {"b", "1000", llInfo, ""},
        {"b", "abc", llInfo, ""}, // rejected by the library: no bit-rate check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        TTranscoder task;
        task.parse_option(c.name, c.value);
        std::vector<LoggedLine> own;
        // Library lines (for example the rejection of "b=abc") are filtered out by sender, so only
        // the task's own messages are compared.
        for (const LoggedLine& logged : TakeMessages()) {
            if (logged.sender == SenderOf(task)) {
                own.push_back(logged);
            }
        }
        if (c.message.empty()) {
            // The streamed front() is only evaluated when the expectation fails, that is when own
            // is not empty, so it never reads an empty vector.
            EXPECT_TRUE(own.empty()) << own.front().message;
            continue;
        }
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].level, c.level);
        EXPECT_EQ(own[0].message, c.message);
    }
}

// The low-bit-rate warning does not alter the value: "ab=128" still stores 128 bits per second in
// the audio context.
TEST_F(TranscoderOptionsTest, SmallBitRatesAreStillSetInBitsPerSecond) {
    TTranscoder task;
    task.parse_option("ab", "128");
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_AUDIO)->bit_rate, 128);
    task.parse_option("vb", "300000");
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->bit_rate, 300000);
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_AUDIO)->bit_rate, 128);
    // The store records names in the order set, and "vb" is stored under the video name "b".
    EXPECT_EQ(task.option_store().names_set(), (std::vector<std::string>{"ab", "b"}));
}

TEST_F(TranscoderOptionsTest, FormatListsLogTheLibraryTables) {
    struct Case {
        const char* option;
        const char* header;
        const char* member;
        size_t minimumLines;
    };
    // For each format option, "list" must log a header line, at least the given number of lines,
    // and one line starting with a known member name.
    const Case cases[] = {
        {"pix_fmt", "name nb_components nb_bits", "yuv420p", 100},
        {"sample_fmt", "name   depth", "s16", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TTranscoder task;
        task.parse_option(c.option, "list");
        const auto messages = TakeMessages();
        ASSERT_GE(messages.size(), c.minimumLines);
        EXPECT_EQ(messages[0].message, c.header);
        bool hasMember = false;
        for (const LoggedLine& logged : messages) {
            EXPECT_EQ(logged.level, llInfo);
            ASSERT_FALSE(logged.message.empty());
            // Table lines are right-trimmed, so none of them may end in a space.
            EXPECT_NE(logged.message.back(), ' ') << "lines are trimmed";
            hasMember = hasMember || logged.message.starts_with(std::string(c.member) + " ");
        }
        EXPECT_TRUE(hasMember);
        // Listing is informational only, so the pending settings stay at their defaults.
        EXPECT_TRUE(task.pending() == PendingSettings{});
    }
}

TEST_F(TranscoderOptionsTest, VideoStatsFileIsNamedAfterTheTimeOfDay) {
    TTranscoder task;
    // An empty value makes the task build the file name itself. It consists of the program folder,
    // "vstats_", six digits and ".log", and the length check is prefix plus 6 plus 4.
    task.parse_option("vstats", "");
    const std::string& name = task.pending().videoStatsFileName;
    const std::string prefix = ProgramFolder() + "vstats_";
    ASSERT_EQ(name.size(), prefix.size() + 6 + 4) << name;
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    EXPECT_TRUE(name.ends_with(".log")) << name;
    for (char digit : name.substr(prefix.size(), 6)) {
        EXPECT_TRUE(digit >= '0' && digit <= '9') << name;
    }
    // vstats_file sets an explicit path and replaces the generated name.
    task.parse_option("vstats_file", "/tmp/stats.log");
    EXPECT_EQ(task.pending().videoStatsFileName, "/tmp/stats.log");
}

// loglevel changes the global log router rather than the task, and the level names match in either
// case ("WARNING", "debug").
TEST_F(TranscoderOptionsTest, LogLevelOptionSetsTheRouterLevel) {
    TTranscoder task;
    task.parse_option("loglevel", "WARNING");
    EXPECT_EQ(Logger().LogLevel(), llWarning);
    task.parse_option("loglevel", "debug");
    EXPECT_EQ(Logger().LogLevel(), llDebug);
}

// --- The generic option store -----------------------------------------------------------------

TEST_F(TranscoderOptionsTest, GenericOptionsReachTheContextsOfTheirMediaTypes) {
    // Generic options go only to the contexts whose media type the library option belongs to. g
    // changes the video gop_size but leaves audio and subtitle at the default 12. The data context
    // takes every option, so it also gets 30.
    TTranscoder task;
    task.parse_option("g", "30");
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->gop_size, 30);
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_AUDIO)->gop_size, 12) << "g is a video option";
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_SUBTITLE)->gop_size, 12);
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_DATA)->gop_size, 30) << "data takes every option";

    task.parse_option("b", "800000");
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->bit_rate, 800000);
    // The audio context keeps its default of 128000, so "b" is only the video bit rate.
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_AUDIO)->bit_rate, 128000) << "b is the video rate";

    task.parse_option("cutoff", "15000");
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_AUDIO)->cutoff, 15000);
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->cutoff, 0);

    task.parse_option("packetsize", "2324");
    EXPECT_EQ(task.option_store().format_options()->packet_size, 2324u);

    // Scaler options land in a separate scaler context, read back through the AVOptions API as an
    // integer flag value.
    task.parse_option("sws_flags", "bilinear");
    int64_t scalerFlags = 0;
    ASSERT_GE(av_opt_get_int(task.option_store().scaler_options(), "sws_flags", 0, &scalerFlags),
              0);
    EXPECT_EQ(scalerFlags, SWS_BILINEAR);

    // Dispatched options never reach the store, even where the library knows the name.
    task.parse_option("ar", "22050");
    EXPECT_EQ(task.pending().audioSampleRateHz, 22050);
    // ar was handled by the dispatcher, so the library's audio sample_rate stays 0 even though the
    // library knows that name.
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_AUDIO)->sample_rate, 0);

    // Only names that went through the store appear, in the order they were set.
    EXPECT_EQ(task.option_store().names_set(),
              (std::vector<std::string>{"g", "b", "cutoff", "packetsize", "sws_flags"}));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TranscoderOptionsTest, GenericStoreTrimsAndRejects) {
    struct Case {
        const char* name;
        const char* value;
        bool isSet;
        const char* storedName;
    };
    // The cases show how the store treats input. Name and value are trimmed, and "vb" and
    // "sstrict" are stored under "b" and "strict". A blank value or blank name is refused, and so
    // are unknown names and names in the wrong case. "v" is also refused, though it is accepted by
    // the dispatcher.
    const Case cases[] = {
        {" b ", " 1000 ", true, "b"},     {"vb", "800000", true, "b"},
        {"sstrict", "1", true, "strict"}, {"b", "  ", false, nullptr},
        {"  ", "1", false, nullptr},      {"foo", "bar", false, nullptr},
        {"B", "1000", false, nullptr},    {"v", "1", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        TTranscoder task;
        // set_generic_option reports whether anything was stored, and a refused pair must log
        // nothing from any sender.
        EXPECT_EQ(task.set_generic_option(c.name, c.value), c.isSet);
        if (c.isSet) {
            EXPECT_EQ(task.option_store().names_set(), std::vector<std::string>{c.storedName});
        } else {
            EXPECT_TRUE(task.option_store().names_set().empty());
        }
        EXPECT_TRUE(TakeMessages().empty());
    }
}

TEST_F(TranscoderOptionsTest, UnknownOptionsAreDroppedSilently) {
    TTranscoder task;
    // Unknown names are neither dispatched nor stored, and they are not reported either; this
    // includes a name whose value itself contains '='.
    task.apply_options_text("foo=bar<CRLF>x264opts=ref=3", true);
    EXPECT_TRUE(task.pending() == PendingSettings{});
    EXPECT_TRUE(task.option_store().names_set().empty());
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TranscoderOptionsTest, RejectedLibraryValuesAreLoggedByTheLibraryAndChangeNothing) {
    TTranscoder task;
    // The library refuses "abc" for g, so gop_size stays at the default 12 and the name is not
    // recorded.
    task.parse_option("g", "abc");
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->gop_size, 12);
    EXPECT_TRUE(task.option_store().names_set().empty());
    bool hasInvalidValueLine = false;
    for (const LoggedLine& logged : TakeMessages()) {
        // Every captured line must come from the library logging path, not from the task.
        EXPECT_NE(logged.sender, SenderOf(task)) << "reported by the library, not the task";
        // The expected line matches the library's wording for an invalid value, and it must be
        // logged at the error level.
        if (logged.message == "Invalid value \"abc\" for option \"g\"") {
            hasInvalidValueLine = true;
            EXPECT_EQ(logged.level, llError);
        }
    }
    EXPECT_TRUE(hasInvalidValueLine);
}

TEST_F(TranscoderOptionsTest, DebugOptionsSwitchTheLogRouterToDebug) {
    for (const char* name : {"debug", "fdebug"}) {
        SCOPED_TRACE(name);
        // The level is put back to info at the start of each loop pass, since the previous pass
        // left the router at debug.
        Logger().SetLogLevel(llInfo);
        TTranscoder task;
        // A zero value leaves the router level alone; a nonzero value switches it to debug.
        task.parse_option(name, "0");
        EXPECT_EQ(Logger().LogLevel(), llInfo);
        task.parse_option(name, "1");
        EXPECT_EQ(Logger().LogLevel(), llDebug);
    }
}

TEST_F(TranscoderOptionsTest, StoredOptionsAreAppliedWhereTheirFlagsMatch) {
    TTranscoder task;
    // The text mixes video encoding, audio, decoding and format options so that each apply call
    // below can show which ones its flags let through.
    task.apply_options_text("b=500000\ng=25\ncutoff=15000\nskip_loop_filter=all\nab=96000\n"
                            "packetsize=2324\nfflags=+genpts",
                            true);
    OptionStore& store = task.option_store();

    const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(mpeg4, nullptr);
    CodecContextPtr videoEncoder(avcodec_alloc_context3(mpeg4));
    // Options are applied only where their flags match both the direction (encoding or decoding)
    // and the media type.
    const int videoEncoderFlags = kEncodingOption | kVideoOption;
    // Pins the combined flag value, so a change to either constant shows up here.
    ASSERT_EQ(videoEncoderFlags, 17);
    store.apply_stored_options(videoEncoder.get(), store.codec_options(AVMEDIA_TYPE_VIDEO),
                               videoEncoderFlags);
    EXPECT_EQ(videoEncoder->bit_rate, 500000);
    EXPECT_EQ(videoEncoder->gop_size, 25);
    // cutoff was stored in the audio context, so a video encoder never sees it.
    EXPECT_EQ(videoEncoder->cutoff, 0) << "an audio option";
    // skip_loop_filter is a decoding option, so the encoder keeps the library default.
    EXPECT_EQ(videoEncoder->skip_loop_filter, AVDISCARD_DEFAULT) << "a decoding option";

    // The decoder gets skip_loop_filter but not gop_size, which is an encoding option and stays at
    // 12.
    CodecContextPtr videoDecoder(avcodec_alloc_context3(nullptr));
    store.apply_stored_options(videoDecoder.get(), store.codec_options(AVMEDIA_TYPE_VIDEO),
                               kDecodingOption | kVideoOption);
    EXPECT_EQ(videoDecoder->skip_loop_filter, AVDISCARD_ALL);
    EXPECT_EQ(videoDecoder->gop_size, 12) << "an encoding option";

    // The audio encoder takes cutoff and the audio bit rate "ab", but not the video gop_size.
    CodecContextPtr audioEncoder(avcodec_alloc_context3(nullptr));
    store.apply_stored_options(audioEncoder.get(), store.codec_options(AVMEDIA_TYPE_AUDIO),
                               kEncodingOption | kAudioOption);
    EXPECT_EQ(audioEncoder->cutoff, 15000);
    EXPECT_EQ(audioEncoder->bit_rate, 96000);
    EXPECT_EQ(audioEncoder->gop_size, 12);

    // Without "ab" the audio encoder keeps its own bit rate: "b" is the video bit rate.
    TTranscoder videoRateOnly;
    videoRateOnly.parse_option("b", "800000");
    const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
    ASSERT_NE(mp2, nullptr);
    CodecContextPtr mp2Encoder(avcodec_alloc_context3(mp2));
    // Records the encoder's own default so the check does not rely on any particular number.
    const int64_t mp2DefaultBitRate = mp2Encoder->bit_rate;
    videoRateOnly.option_store().apply_stored_options(
        mp2Encoder.get(), videoRateOnly.option_store().codec_options(AVMEDIA_TYPE_AUDIO),
        kEncodingOption | kAudioOption);
    EXPECT_EQ(mp2Encoder->bit_rate, mp2DefaultBitRate);

    // Format-level options go to the muxer context with the encoding flag only. packetsize and
    // fflags=+genpts both arrive there.
    OutputFormatPtr muxer(avformat_alloc_context());
    store.apply_stored_options(muxer.get(), store.format_options(), kEncodingOption);
    EXPECT_EQ(muxer->packet_size, 2324u);
    EXPECT_TRUE(muxer->flags & AVFMT_FLAG_GENPTS);
}

// --- Reset ------------------------------------------------------------------------------------

TEST_F(TranscoderOptionsTest, ResetRestoresEveryDefault) {
    TTranscoder task;
    // Touches almost every kind of setting: codec names, size, crop, rate, matrix, maps, filters,
    // hooks, presets, durations, audio values and generic store entries.
    task.apply_options_text(
        "vcodec=mpeg4\nacodec=copy\ns=640x480\ncroptop=8\nr=25\naspect=4:3\nqscale=3\n"
        "intra_matrix=" +
            NumberList(64) +
            "\nstreamid=1:5\nmetadata=title=x\nmap=0:1\nmap_meta_data=0:0\nitsscale=0:2\n"
            "vbsf=h264_mp4toannexb\nvhook=" TALVORO_INVERT_BAND_HOOK
            "|0|16\nvpre=x\ntarget=vcd\nt=10\nss=2\n"
            "ar=8000\nac=1\nvol=512\nsws_flags=bilinear\ng=30\nb=500000",
        true);
    // A preset that produces private encoder options, set through parse_option because texts skip
    // vpre.
    task.parse_option("vpre", "libx264-main");
    ASSERT_FALSE(task.pending() == PendingSettings{});
    ASSERT_FALSE(task.option_store().names_set().empty());

    // reset_task must clear the pending settings and the generic store, put library contexts back
    // to their defaults, and drop any input and output files.
    task.reset_task();
    EXPECT_TRUE(task.pending() == PendingSettings{});
    EXPECT_TRUE(task.option_store().names_set().empty());
    EXPECT_EQ(CodecOptions(task, AVMEDIA_TYPE_VIDEO)->gop_size, 12);
    EXPECT_EQ(task.input_file_count(), 0u);
    EXPECT_EQ(task.output_file_count(), 0u);

    // The defaults themselves, as a fresh task starts with them.
    const PendingSettings& p = task.pending();
    // These values equal a freshly built PendingSettings, so they also document what a new task
    // starts with.
    EXPECT_EQ(p.pixelFormat, AV_PIX_FMT_NONE);
    EXPECT_EQ(p.sampleFormat, AV_SAMPLE_FMT_NONE);
    EXPECT_EQ(p.maxVideoFrames, 2147483647);
    EXPECT_EQ(p.recordingTimeUs, INT64_MAX);
    EXPECT_EQ(p.audioSampleRateHz, 44100);
    EXPECT_EQ(p.audioChannels, 2);
    EXPECT_EQ(p.audioQscale, -99999.0f);
    EXPECT_EQ(p.audioVolume, 256);
    EXPECT_EQ(p.audioDriftThresholdSeconds, 0.1f);
    EXPECT_EQ(p.topFieldFirst, -1);
    EXPECT_EQ(p.intraDcPrecision, 8);
    EXPECT_EQ(p.loopOutput, -1);
    EXPECT_EQ(p.videoSyncMethod, -1);
    EXPECT_EQ(p.muxPreloadSeconds, 0.5f);
    EXPECT_EQ(p.muxMaxDelaySeconds, 0.7f);
    EXPECT_EQ(p.dtsDeltaThresholdSeconds, 10.0f);
    EXPECT_EQ(p.verbosity, 1);
    EXPECT_EQ(p.scalerFlags, SWS_BICUBIC);
    EXPECT_EQ(p.totalDurationUs, -1);
}

// --- Value parsers --------------------------------------------------------------------------

TEST(OptionValuesTest, CIntegersReadLikeStrtolWithBaseZero) {
    // Each case gives the text, the value read and what must remain unread, which is what the
    // caller continues parsing from.
    struct Case {
        const char* text;
        int32_t value;
        const char* rest;
    };
    // The value is read like strtol with base zero. Hex and octal prefixes are honoured, so "0x1f"
    // gives 31 and "017" gives 15. "08" stops after the 0 because 8 is not an octal digit, and
    // "0x" without digits reads 0 and leaves "x". Leading blanks and a sign are skipped. Overflow
    // is clamped to 2147483647, and text with no digits reads 0 and consumes nothing.
    const Case cases[] = {
        {"12:3", 12, ":3"},   {"-7x", -7, "x"},
        {"0x1f.2", 31, ".2"}, {"017,", 15, ","},
        {"08", 0, "8"},       {"0x", 0, "x"},
        {"abc", 0, "abc"},    {"", 0, ""},
        {" +5", 5, ""},       {"99999999999", 2147483647, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string_view text = c.text;
        // ReadCInteger advances the string_view past the digits it used, so the remainder is
        // checked right after.
        EXPECT_EQ(ReadCInteger(text), c.value);
        EXPECT_EQ(text, c.rest);
    }
}

// Unlike ReadCInteger, these parsers require the whole text to be a decimal number and throw
// ConversionError otherwise. Leading blanks and a single sign are allowed. Trailing blanks, hex,
// double signs, a decimal point in an integer and values beyond 32 bits are refused.
TEST(OptionValuesTest, NumbersAreWholeDecimalTexts) {
    EXPECT_EQ(ParseInteger32(" -42"), -42);
    EXPECT_EQ(ParseInteger32("+7"), 7);
    EXPECT_EQ(ParseInteger64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ParseNumber("1.5e2"), 150.0);
    EXPECT_EQ(ParseNumber(".5"), 0.5);
    for (const char* text : {"", " ", "1 ", "0x10", "2147483648", "+-1", "1.0"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseInteger32(text), ConversionError);
    }
    // ParseNumber accepts exponents and a leading '.', but refuses a comma decimal, nan, inf and
    // trailing text.
    for (const char* text : {"", "1,5", "nan", "inf", "1.5x", "+-1"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseNumber(text), ConversionError);
    }
}

TEST(OptionValuesTest, RateControlOverrideEntries) {
    // Entries are separated by '/', and each holds start frame, end frame and a quality value. A
    // positive value becomes qscale with a factor of 1. Zero or a negative value leaves qscale 0
    // and sets the factor to minus the value divided by 100, so -50 gives 0.5 and 0 gives 0.
    const auto entries = ParseRateControlOverride("0,100,5/101;200;-50/7,8,0");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].startFrame, 0);
    EXPECT_EQ(entries[0].endFrame, 100);
    EXPECT_EQ(entries[0].qscale, 5);
    EXPECT_EQ(entries[0].qualityFactor, 1.0f);
    // The second entry's fields are separated by ';' in the input text and are still read as 101,
    // 200 and -50.
    EXPECT_EQ(entries[1].startFrame, 101);
    EXPECT_EQ(entries[1].endFrame, 200);
    EXPECT_EQ(entries[1].qscale, 0);
    EXPECT_FLOAT_EQ(entries[1].qualityFactor, 0.5f);
    EXPECT_EQ(entries[2].qscale, 0);
    EXPECT_EQ(entries[2].qualityFactor, 0.0f);
    // An empty text yields no entries, while a wrong field count, non-numeric fields or an empty
    // entry after '/' all raise the same message.
    EXPECT_TRUE(ParseRateControlOverride("").empty());
    for (const char* text : {"1,2", "1,2,x", "0,100,5/", "1/2/3", "a,b,c"}) {
        SCOPED_TRACE(text);
        // ADD_FAILURE instead of FAIL so that the remaining texts are still tried after one is
        // wrongly accepted.
        try {
            ParseRateControlOverride(text);
            ADD_FAILURE() << "accepted";
        } catch (const TranscodeException& error) {
            EXPECT_STREQ(error.what(), "error parsing rc_override");
        }
    }
}

} // namespace
} // namespace talvoro
