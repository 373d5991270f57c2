// The settings today's encoders get before they open: speed defaults, key-frame distance, the
// HEVC tag of MP4 files, the index-in-front request of the MP4 family, and the share of the cores
// for x265 and SVT-AV1, which run thread pools of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "CodecThreads.h"
#include "EncoderDefaults.h"
#include "LibraryHandles.h"
#include "SchedulingKeeper.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace talvoro {
namespace {

std::string PrivateOption(AVCodecContext* context, const char* name) {
    uint8_t* text = nullptr;
    if (av_opt_get(context->priv_data, name, 0, &text) < 0 || text == nullptr) {
        return "(none)";
    }
    const AvBufferPtr<uint8_t> owner(text);
    return reinterpret_cast<const char*>(text);
}

CodecContextPtr EncoderContext(const char* name) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (encoder == nullptr) {
        return nullptr;
    }
    return CodecContextPtr(avcodec_alloc_context3(encoder));
}

int HalfTheCores() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
}

TEST(EncoderDefaultsTest, SpeedDefaultsAndKeyFrameDistance) {
    struct Case {
        const char* encoder;
        const char* option;
        const char* value;
    };
    const Case cases[] = {
        {"libx265", "preset", "fast"},
        {"libsvtav1", "preset", "8"},
        // "good" and on, as the library shows them.
        {"libvpx-vp9", "deadline", "1000000"},
        {"libvpx-vp9", "cpu-used", "4"},
        {"libvpx-vp9", "row-mt", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        CodecContextPtr context = EncoderContext(c.encoder);
        ASSERT_NE(context, nullptr) << "the libraries lack " << c.encoder;
        ApplyEncoderDefaults(context.get(), context->codec);
        EXPECT_EQ(PrivateOption(context.get(), c.option), c.value) << c.option;
        EXPECT_EQ(context->gop_size, kLongGopFrames);
    }
    // Encoders of the sheet keep what they had.
    CodecContextPtr mpeg4 = EncoderContext("mpeg4");
    const int libraryGop = mpeg4->gop_size;
    ApplyEncoderDefaults(mpeg4.get(), mpeg4->codec);
    EXPECT_EQ(mpeg4->gop_size, libraryGop);
}

TEST(EncoderDefaultsTest, HevcIsTaggedHvc1InTheMp4FamilyOnly) {
    struct Case {
        const char* muxer;
        AVCodecID codec;
        uint32_t tag;
    };
    const Case cases[] = {
        {"mp4", AV_CODEC_ID_HEVC, MKTAG('h', 'v', 'c', '1')},
        {"mov", AV_CODEC_ID_HEVC, MKTAG('h', 'v', 'c', '1')},
        {"matroska", AV_CODEC_ID_HEVC, 0},
        {"mp4", AV_CODEC_ID_AV1, 0},
    };
    for (const Case& c : cases) {
        CodecContextPtr context(avcodec_alloc_context3(nullptr));
        context->codec_id = c.codec;
        ApplyContainerCodecTag(context.get(), av_guess_format(c.muxer, nullptr, nullptr));
        EXPECT_EQ(context->codec_tag, c.tag) << c.muxer << " " << avcodec_get_name(c.codec);
    }
    // A tag the task chose stays.
    CodecContextPtr chosen(avcodec_alloc_context3(nullptr));
    chosen->codec_id = AV_CODEC_ID_HEVC;
    chosen->codec_tag = MKTAG('h', 'e', 'v', '1');
    ApplyContainerCodecTag(chosen.get(), av_guess_format("mp4", nullptr, nullptr));
    EXPECT_EQ(chosen->codec_tag, MKTAG('h', 'e', 'v', '1'));
}

TEST(EncoderDefaultsTest, IndexInFrontIsRequestedOfTheMp4FamilyOnly) {
    struct Case {
        const char* muxer;
        bool isRequested;
    };
    const Case cases[] = {{"mp4", true},
                          {"mov", true},
                          {"ipod", true},
                          {"psp", true},
                          {"3gp", true},
                          {"3g2", true},
                          {"ismv", false},
                          {"matroska", false},
                          {"webm", false},
                          {"avi", false},
                          // Private data, but no options to read it by.
                          {"swf", false},
                          {"rm", false}};
    for (const Case& c : cases) {
        AVFormatContext* allocated = nullptr;
        ASSERT_GE(avformat_alloc_output_context2(&allocated, nullptr, c.muxer, nullptr), 0);
        OutputFormatPtr context(allocated);
        EXPECT_EQ(RequestIndexInFront(context.get()), c.isRequested) << c.muxer;
        EXPECT_EQ(WritesIndexInFront(context.get()), c.isRequested) << c.muxer;
        ForgoIndexInFront(context.get());
        EXPECT_FALSE(WritesIndexInFront(context.get())) << c.muxer;
    }
}

// Two tasks at once: each x265 and SVT-AV1 encoder gets half the cores for its pool, which the
// context's thread count alone would not give them; one task alone leaves them their choice.
TEST(EncoderThreadShareTest, TwoTasksShareTheCoresThroughTheEncodersParameters) {
    const std::string half = std::to_string(HalfTheCores());
    {
        StartingTasksScope twoTasks(2);
        ASSERT_EQ(CodecThreadCount(), HalfTheCores());

        CodecContextPtr x265 = EncoderContext("libx265");
        ASSERT_NE(x265, nullptr);
        ApplyCodecThreadCount(x265.get());
        EXPECT_FALSE(ApplyEncoderThreadShare(x265.get(), x265->thread_count).empty());
        const std::string x265Params = PrivateOption(x265.get(), "x265-params");
        EXPECT_NE(x265Params.find("pools=" + half), std::string::npos) << x265Params;
        EXPECT_NE(x265Params.find("frame-threads="), std::string::npos) << x265Params;

        CodecContextPtr svt = EncoderContext("libsvtav1");
        ASSERT_NE(svt, nullptr);
        ApplyCodecThreadCount(svt.get());
        EXPECT_FALSE(ApplyEncoderThreadShare(svt.get(), svt->thread_count).empty());
        EXPECT_EQ(PrivateOption(svt.get(), "svtav1-params"), "lp=" + half);

        // A pool size the task's own parameters set wins; the rest is added beside it.
        CodecContextPtr chosen = EncoderContext("libx265");
        av_opt_set(chosen->priv_data, "x265-params", "pools=1:bframes=2", 0);
        ApplyEncoderThreadShare(chosen.get(), 2);
        const std::string chosenParams = PrivateOption(chosen.get(), "x265-params");
        EXPECT_NE(chosenParams.find("pools=1"), std::string::npos) << chosenParams;
        EXPECT_EQ(chosenParams.find("pools=2"), std::string::npos) << chosenParams;
        EXPECT_NE(chosenParams.find("bframes=2"), std::string::npos) << chosenParams;
        EXPECT_NE(chosenParams.find("frame-threads=1"), std::string::npos) << chosenParams;
    }
    ASSERT_EQ(CodecThreadCount(), 0);
    CodecContextPtr alone = EncoderContext("libx265");
    ApplyCodecThreadCount(alone.get());
    EXPECT_TRUE(ApplyEncoderThreadShare(alone.get(), alone->thread_count).empty());
    const std::string aloneParams = PrivateOption(alone.get(), "x265-params");
    EXPECT_EQ(aloneParams.find("pools"), std::string::npos) << aloneParams;
}

// The parameters are ones the encoders know: an encoder opened with its share runs.
TEST(EncoderThreadShareTest, EncodersOpenWithTheirShare) {
    for (const char* name : {"libx265", "libsvtav1"}) {
        SCOPED_TRACE(name);
        CodecContextPtr context = EncoderContext(name);
        ASSERT_NE(context, nullptr);
        context->width = 64;
        context->height = 64;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = AVRational{1, 25};
        context->framerate = AVRational{25, 1};
        ApplyEncoderDefaults(context.get(), context->codec);
        ASSERT_FALSE(ApplyEncoderThreadShare(context.get(), 1).empty());
        {
            // The test thread keeps its scheduling for the tests after this one.
            const SchedulingKeeper keepPriority;
            ASSERT_GE(avcodec_open2(context.get(), context->codec, nullptr), 0);
        }
        // Freed without a picture, as a task that stops at once frees it.
        ReleaseWaitingEncoder(context.get());
        EXPECT_FALSE(IsWaitingForFirstPicture(context.get()));
    }
}

} // namespace
} // namespace talvoro
