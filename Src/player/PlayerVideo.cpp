// The video display path: the video thread decodes through a filter graph (buffer source → buffer
// sink, YUV 4:2:0) into the two-picture queue, each picture stamped with the wall-clock time it
// is due; the refresh thread paces the play thread, which shows due pictures, drops late ones and
// draws the waveform of files without video. Bitmap subtitles are blended into the shown picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "LibraryBinder.h"
#include "PlayerPipeline.h"
#include "PlayerWindowRule.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace talvoro {

namespace {

using namespace std::chrono_literals;

// Clears the lowest bit, rounding a non-negative size down to even (7 becomes 6, 8 stays 8),
// matching the 2×2 blocks of the 4:2:0 chroma planes.
int EvenDown(int value) {
    return value & ~1;
}

} // namespace

// Releases in dependency order: the texture before the renderer that created it, the renderer
// before its window.
PlayerDisplay::~PlayerDisplay() {
    DestroyTexture();
    if (renderer != nullptr) {
        SDL_DestroyRenderer(renderer);
    }
    if (window != nullptr) {
        SDL_DestroyWindow(window);
    }
}

// Zeroing the recorded size too makes every later size comparison mismatch, so the next draw
// creates a fresh texture.
void PlayerDisplay::DestroyTexture() {
    if (texture != nullptr) {
        SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    textureWidth = 0;
    textureHeight = 0;
}

// Fits the height first, then the width: an 800×600 area with aspect 16/9 gives width 600×1.778,
// rounded to 1066, which is too wide, so the width becomes 800 and the height 450, placed at top
// 75. With aspect 0, a 720×576 picture of sample aspect 16/15 gives 768/576 = 1.333, so 960×720 in
// a 1280×720 area, at left 160.
SDL_Rect PictureRect(int areaLeft, int areaTop, int areaWidth, int areaHeight, float aspectRatio,
                     int pictureWidth, int pictureHeight, AVRational sampleAspect) {
    double aspect = 0.0;
    if (aspectRatio > 0.0f) {
        aspect = aspectRatio;
    } else if (aspectRatio < 0.0f && areaWidth > 0 && areaHeight > 0) {
        aspect = static_cast<double>(areaWidth) / areaHeight;
    } else {
        double pixelAspect = av_q2d(sampleAspect);
        // The negated test also catches the NaN of a 0/0 sample aspect, not only zero or negative
        // values.
        if (!(pixelAspect > 0.0)) {
            pixelAspect = 1.0;
        }
        aspect = pixelAspect * pictureWidth / std::max(pictureHeight, 1);
    }
    int height = areaHeight;
    // The & ~1 keeps both sides even.
    int width = static_cast<int>(std::lround(height * aspect)) & ~1;
    if (width > areaWidth) {
        width = areaWidth;
        height = static_cast<int>(std::lround(width / aspect)) & ~1;
    }
    return SDL_Rect{areaLeft + (areaWidth - width) / 2, areaTop + (areaHeight - height) / 2, width,
                    height};
}

// --- Video thread -----------------------------------------------------------------------------

bool PlaybackState::ConfigureGraph(const AVFrame* frame) {
    // Each call builds a new graph, and the reset frees the old one with its filters, so
    // graphSource and graphSink are cleared at once and never point into it.
    graph.reset(avfilter_graph_alloc());
    graphSource = nullptr;
    graphSink = nullptr;
    if (!graph) {
        return false;
    }
    graph->nb_threads = 1;
    const std::string scalerOptions = "flags=" + std::to_string(kScalerFlagsBicubic);
    // These options reach the conversion filter that configuration inserts when the decoded format
    // is not 4:2:0; av_strdup gives the graph its own copy, which it frees with itself.
    graph->scale_sws_opts = av_strdup(scalerOptions.c_str());
    const AVRational timeBase = videoStream->time_base;
    AVRational aspect = frame->sample_aspect_ratio;
    // A sample aspect that is unknown or malformed is passed as 0/1.
    if (aspect.num <= 0 || aspect.den <= 0) {
        aspect = AVRational{0, 1};
    }
    char arguments[256];
    // The time base denominator is clamped to 1 so the argument string never carries a zero
    // denominator.
    std::snprintf(arguments, sizeof(arguments),
                  "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                  frame->height, frame->format, timeBase.num, std::max(timeBase.den, 1), aspect.num,
                  aspect.den);
    if (avfilter_graph_create_filter(&graphSource, avfilter_get_by_name("buffer"), "src", arguments,
                                     nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&graphSink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph.get()) < 0) {
        graph.reset();
        return false;
    }
    // Restricting the sink to YUV420P makes every queued picture match the IYUV textures of the
    // play thread.
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    if (av_opt_set_int_list(graphSink, "pix_fmts", formats, AV_PIX_FMT_NONE,
                            AV_OPT_SEARCH_CHILDREN) < 0 ||
        avfilter_link(graphSource, 0, graphSink, 0) < 0 ||
        avfilter_graph_config(graph.get(), nullptr) < 0) {
        graph.reset();
        return false;
    }
    // Remembered so that VideoThreadMain rebuilds the graph only when a decoded frame changes size
    // or format.
    graphWidth = frame->width;
    graphHeight = frame->height;
    graphFormat = frame->format;
    graphSampleAspect = frame->sample_aspect_ratio;
    // Published in atomics because the play thread reads them in AllocOverlay and OpenDisplay
    // while this thread runs.
    outputWidth = av_buffersink_get_w(graphSink);
    outputHeight = av_buffersink_get_h(graphSink);
    const AVRational sinkAspect = av_buffersink_get_sample_aspect_ratio(graphSink);
    outputSampleAspectNum = sinkAspect.num;
    outputSampleAspectDen = sinkAspect.den;
    outputFormat = av_buffersink_get_format(graphSink);
    return true;
}

// Runs until GetVideoFrame reports the video queue aborted or OutputPicture fails on abort; each
// decoded frame goes through the graph, and every filtered frame it yields goes into the picture
// queue.
void PlaybackState::VideoThreadMain() {
    FramePtr decoded = MakeFrame();
    FramePtr filtered = MakeFrame();
    for (;;) {
        // While paused the thread idles, except after a seek (pausedAtSeek) or while
        // openPausedCounter runs, so a paused seek or a file opened paused still gets a picture on
        // screen.
        while (paused.load() && !videoQueue.IsAborted() && !pausedAtSeek.load() &&
               openPausedCounter.load() == 0) {
            std::this_thread::sleep_for(10ms);
        }
        const int got = GetVideoFrame(decoded.get());
        if (got < 0) {
            break;
        }
        if (got == 0) {
            // 0 follows a dropped frame or a flush; the loop just asks again.
            continue;
        }
        // A change of sample aspect alone does not rebuild the graph; only size and format are
        // compared.
        if (!graph || decoded->width != graphWidth || decoded->height != graphHeight ||
            decoded->format != graphFormat) {
            // After a failure graph stays empty, so the next frame tries again; this frame is
            // dropped.
            if (!ConfigureGraph(decoded.get())) {
                Log(llError, "Cannot set up the video filter graph");
                av_frame_unref(decoded.get());
                continue;
            }
        }
        if (av_buffersrc_add_frame(graphSource, decoded.get()) < 0) {
            av_frame_unref(decoded.get());
            continue;
        }
        bool isFailed = false;
        while (!isFailed && av_buffersink_get_frame(graphSink, filtered.get()) >= 0) {
            // The first picture out of the graph after the seek's flush ends the seek state, so
            // the paused wait above applies again.
            if (afterSeek.load() && decoderFlushed.load()) {
                afterSeek = false;
                pausedAtSeek = false;
            }
            // A missing timestamp becomes 0, which OutputPicture takes as unknown and replaces
            // with the running video clock.
            const double time =
                filtered->pts == AV_NOPTS_VALUE
                    ? 0.0
                    : static_cast<double>(filtered->pts) * av_q2d(videoStream->time_base);
            const int64_t position = filtered->pkt_pos;
            if (OutputPicture(filtered.get(), time, position) < 0) {
                isFailed = true;
            }
            av_frame_unref(filtered.get());
            if (isFailed) {
                break;
            }
            // Only a picture decoded after the latest seek answers a waiting seek.
            if (decoderFlushed.load()) {
                frameOutput.Set();
            }
            endReportedToHost = false;
            // Counts pictures after an open in paused state: a counter of 1 becomes 2 at one
            // picture, and at the next it is cleared and the player set to pause.
            const int counter = openPausedCounter.load();
            if (counter != 0) {
                if (counter > 1) {
                    openPausedCounter = 0;
                    owner.SetState(psPause);
                } else {
                    openPausedCounter = counter + 1;
                }
            }
        }
        if (isFailed) {
            break;
        }
    }
    graph.reset();
}

// Returns 1 with a frame to keep, 0 when nothing is to be output yet, -1 once the video queue is
// aborted. Receiving comes before reading, so frames buffered in the decoder come out before the
// next packet is sent.
int PlaybackState::GetVideoFrame(AVFrame* frame) {
    AVCodecContext* decoder = videoDecoder.get();
    for (;;) {
        const int received = avcodec_receive_frame(decoder, frame);
        if (received == 0) {
            frame->pts = frame->best_effort_timestamp;
            // skipRatio is how many decoded frames make one kept frame: at 2 the counter reaches 1
            // (dropped), then 2 (kept, back to 0), so every second frame is kept; at 1 or at the
            // floor 0.95 each frame reaches the ratio and 1 is subtracted, so all are kept.
            skipCounter += 1.0f;
            const float ratio = skipRatio.load();
            if (skipCounter >= ratio) {
                skipCounter -= std::max(ratio, 1.0f);
                return 1;
            }
            av_frame_unref(frame);
            return 0;
        }
        QueueItem item;
        if (videoQueue.Get(item, true) < 0) {
            return -1;
        }
        // A flush item marks a seek: the decoder state is dropped and the display timing reset
        // before any new picture is made.
        if (item.kind == QueueItemKind::Flush) {
            avcodec_flush_buffers(decoder);
            isDecoderDraining = false;
            {
                std::unique_lock lock(pictureMutex);
                for (QueuedPicture& picture : pictures) {
                    // Zero targets make the queued pictures due at once, and the wait holds this
                    // thread until the play thread has taken them out, so no picture from before
                    // the seek reaches the new schedule.
                    picture.targetTime = 0.0;
                }
                pictureCond.wait(lock,
                                 [this] { return pictureCount == 0 || videoQueue.IsAborted(); });
            }
            currentBytePosition = -1;
            // With lastFrameTime this far back, the first delay PictureTargetTime computes is
            // beyond kNoSyncThreshold, so it falls back to lastFrameDelay 0 and the first picture
            // after the seek is due at frameTimer, that is now.
            lastFrameTime = -1e300;
            lastFrameDelay = 0.0;
            frameTimer = WallClock();
            skipRatio = 1.0f;
            skipCounter = 0.0f;
            // From here pictures come from after the seek; VideoThreadMain signals frameOutput and
            // clears afterSeek only once this is set.
            decoderFlushed = true;
            return 0;
        }
        if (item.kind == QueueItemKind::EndOfStream) {
            // The first end marker sends a null packet so the decoder gives out its remaining
            // frames; a later one, seen once those have been received, reports the position again
            // unless the end was already reported.
            if (!isDecoderDraining) {
                isDecoderDraining = true;
                avcodec_send_packet(decoder, nullptr);
            } else if (!endReportedToHost.load()) {
                // Drained: the last pictures are out.
                owner.ReportPosition(*this);
            }
            continue;
        }
        // A decoder that was sent the null packet takes no new packets until flushed, so data
        // arriving after the end flushes it first.
        if (isDecoderDraining) {
            // Data after the end without a seek (a stream that grew): start over.
            avcodec_flush_buffers(decoder);
            isDecoderDraining = false;
        }
        avcodec_send_packet(decoder, item.packet.get());
    }
}

// Returns -1 only when the video queue is aborted during a wait; otherwise the picture is
// referenced into the write slot and counted.
int PlaybackState::OutputPicture(AVFrame* picture, double time, int64_t bytePosition) {
    // A time of exactly 0 is taken as unknown and replaced by the predicted clock; a known time
    // resets the clock.
    if (time != 0.0) {
        videoClock = time;
    } else {
        time = videoClock.load();
    }
    AVRational frameRate = av_guess_frame_rate(formatContext, videoStream, nullptr);
    // Frame duration from the guessed frame rate, 0.04 s when unknown; repeat_pict adds half a
    // frame per repeat, so at 25 fps a picture with repeat_pict 1 moves the clock 0.06 s past its
    // time.
    double frameDelay = frameRate.num > 0 && frameRate.den > 0 ? av_q2d(av_inv_q(frameRate)) : 0.04;
    frameDelay += picture->repeat_pict * (frameDelay * 0.5);
    videoClock = videoClock.load() + frameDelay;

    std::unique_lock lock(pictureMutex);
    // A full queue while no refresh is outstanding means decoding is ahead of display, so frame
    // skipping eases: a ratio of 2 becomes 1.9, never going below 0.95.
    if (pictureCount >= kPictureQueueSize && !refreshPending.load()) {
        skipRatio = std::max(0.95f, skipRatio.load() * 0.95f);
    }
    pictureCond.wait(lock,
                     [this] { return pictureCount < kPictureQueueSize || videoQueue.IsAborted(); });
    if (videoQueue.IsAborted()) {
        return -1;
    }
    const int writeIndex = pictureWriteIndex.load();
    QueuedPicture& slot = pictures[writeIndex];
    // A slot of another size is handed to the play thread through kAllocPictureEvent, and this
    // thread waits until AllocOverlay marks it allocated or the queue aborts.
    if (!slot.isAllocated || slot.width != EvenDown(outputWidth.load()) ||
        slot.height != EvenDown(outputHeight.load())) {
        slot.isAllocated = false;
        owner.PushUserEvent(kAllocPictureEvent);
        pictureCond.wait(lock, [&] { return slot.isAllocated || videoQueue.IsAborted(); });
        if (videoQueue.IsAborted()) {
            return -1;
        }
    }
    // The picture mutex is released while the frame is referenced and the hook runs, so the play
    // thread can keep reading counts; the slot's own lock guards its frame meanwhile.
    lock.unlock();
    {
        std::lock_guard pictureLock(slot.lock);
        if (!slot.frame) {
            slot.frame = MakeFrame();
        }
        av_frame_unref(slot.frame.get());
        av_frame_ref(slot.frame.get(), picture);
        owner.RunHook(*this, slot.frame.get(), time);
    }
    slot.time = time;
    slot.bytePosition = bytePosition;
    // The slot is filled before pictureCount rises under the mutex, so RefreshPicture never takes
    // a half-written slot.
    pictureWriteIndex = (writeIndex + 1) % kPictureQueueSize;
    lock.lock();
    // The due time is set under the mutex because a flush in GetVideoFrame zeroes the targets
    // under the same lock.
    slot.targetTime = PictureTargetTime(time);
    ++pictureCount;
    return 0;
}

// The delay between pictures is their timestamp difference, or the last good one when that is not
// positive or is 10 s or more. With audio, a video clock behind by at least max(0.01, delay) shows
// the picture at once and one ahead by as much doubles the delay: with delay 0.04, 0.05 s behind
// gives 0, 0.05 ahead gives 0.08, 0.02 either way keeps 0.04. Differences of 10 s or more leave
// sync off.
double PlaybackState::PictureTargetTime(double time) {
    double delay = time - lastFrameTime;
    if (delay <= 0.0 || delay >= kNoSyncThreshold) {
        delay = lastFrameDelay;
    } else {
        lastFrameDelay = delay;
    }
    lastFrameTime = time;
    if (HasAudio()) {
        const double difference = VideoClockNow() - AudioClockNow();
        const double threshold = std::max(kSyncThreshold, delay);
        if (std::fabs(difference) < kNoSyncThreshold) {
            if (difference <= -threshold) {
                delay = 0.0;
            } else if (difference >= threshold) {
                delay = 2.0 * delay;
            }
        }
    }
    // frameTimer accumulates from the wall clock set at the last flush, so pictures are paced on
    // one running schedule, not against the present moment.
    frameTimer = frameTimer.load() + delay;
    return frameTimer.load();
}

// refreshPending keeps at most one refresh event in flight: a new one is pushed only after the
// flag has been cleared. The period is 20 ms while audio is shown as a waveform, 5 ms otherwise.
void PlaybackState::RefreshThreadMain() {
    while (!abortRequest.load()) {
        if (!refreshPending.exchange(true)) {
            owner.PushUserEvent(kRefreshEvent);
        }
        std::this_thread::sleep_for(HasAudio() && showMode.load() != 0 ? 20ms : 5ms);
    }
}

// --- Subtitles --------------------------------------------------------------------------------

void PlaybackState::FreeSubtitles() {
    // Takes subtitleMutex, so it must not be called with that mutex held.
    std::lock_guard lock(subtitleMutex);
    for (QueuedSubtitle& queued : subtitles) {
        if (queued.isSet) {
            avsubtitle_free(&queued.subtitle);
            queued.isSet = false;
        }
    }
    subtitleCount = 0;
    subtitleReadIndex = 0;
    subtitleWriteIndex = 0;
}

namespace {

// Studio-range ITU-R BT.601 with 10 fraction bits.
constexpr int kFix = 10;
// Rounds x to 10 fraction bits: 0.5 becomes 512.
constexpr int Fixed(double x) {
    return static_cast<int>(x * (1 << kFix) + 0.5);
}
// Takes a packed A, R, G, B palette word and returns A, Y, U, V in the same byte positions, the
// layout BlendRectangle reads. White gives Y 235 with U and V 128; black gives Y 16 with the same
// chroma. The +512 terms round to nearest before the 10-bit shift.
uint32_t RgbaToYuva(uint32_t argb) {
    const int a = static_cast<int>((argb >> 24) & 0xff);
    const int r = static_cast<int>((argb >> 16) & 0xff);
    const int g = static_cast<int>((argb >> 8) & 0xff);
    const int b = static_cast<int>(argb & 0xff);
    const int y = (Fixed(0.29900 * 219.0 / 255.0) * r + Fixed(0.58700 * 219.0 / 255.0) * g +
                   Fixed(0.11400 * 219.0 / 255.0) * b + (16 << kFix) + 512) >>
                  kFix;
    const int u = ((-Fixed(0.16874 * 224.0 / 255.0) * r - Fixed(0.33126 * 224.0 / 255.0) * g +
                    Fixed(0.50000 * 224.0 / 255.0) * b + 512) >>
                   kFix) +
                  128;
    const int v = ((Fixed(0.50000 * 224.0 / 255.0) * r - Fixed(0.41869 * 224.0 / 255.0) * g -
                    Fixed(0.08131 * 224.0 / 255.0) * b + 512) >>
                   kFix) +
                  128;
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(std::clamp(y, 0, 255)) << 16) |
           (static_cast<uint32_t>(std::clamp(u, 0, 255)) << 8) |
           static_cast<uint32_t>(std::clamp(v, 0, 255));
}

// Blends one palette rectangle (YUVA palette) into a YUV 4:2:0 picture, clipped to it. Chroma
// samples blend the averaged alpha of the luma samples they cover.
void BlendRectangle(AVFrame* picture, const AVSubtitleRect* rect) {
    // Clipped to the picture; a rectangle wholly outside it, or one without index or palette
    // plane, changes nothing.
    const int x0 = std::max(rect->x, 0);
    const int y0 = std::max(rect->y, 0);
    const int x1 = std::min(rect->x + rect->w, picture->width);
    const int y1 = std::min(rect->y + rect->h, picture->height);
    if (x0 >= x1 || y0 >= y1 || rect->data[0] == nullptr || rect->data[1] == nullptr) {
        return;
    }
    const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
    auto colour = [&](int x, int y) {
        const uint8_t index = rect->data[0][(y - rect->y) * rect->linesize[0] + (x - rect->x)];
        // Indices beyond nb_colors read as 0, which is fully transparent and leaves the picture as
        // it is.
        return index < rect->nb_colors ? palette[index] : 0u;
    };
    for (int y = y0; y < y1; ++y) {
        uint8_t* luma = picture->data[0] + y * picture->linesize[0];
        for (int x = x0; x < x1; ++x) {
            const uint32_t c = colour(x, y);
            const int alpha = static_cast<int>(c >> 24);
            // Alpha 255 takes the subtitle's Y, 0 keeps the picture's, and values between mix the
            // two in proportion.
            luma[x] =
                static_cast<uint8_t>(((255 - alpha) * luma[x] + alpha * ((c >> 16) & 0xff)) / 255);
        }
    }
    // Each chroma sample covers a 2×2 luma block; the ranges take every block touching the clipped
    // rectangle, and only luma positions inside it count, so with x0 odd the first column of
    // blocks has one or two covered positions.
    for (int cy = y0 / 2; cy <= (y1 - 1) / 2; ++cy) {
        uint8_t* u = picture->data[1] + cy * picture->linesize[1];
        uint8_t* v = picture->data[2] + cy * picture->linesize[2];
        for (int cx = x0 / 2; cx <= (x1 - 1) / 2; ++cx) {
            int alphaSum = 0, uSum = 0, vSum = 0, covered = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = cx * 2 + dx;
                    const int y = cy * 2 + dy;
                    if (x < x0 || x >= x1 || y < y0 || y >= y1) {
                        continue;
                    }
                    const uint32_t c = colour(x, y);
                    const int alpha = static_cast<int>(c >> 24);
                    alphaSum += alpha;
                    uSum += alpha * static_cast<int>((c >> 8) & 0xff);
                    vSum += alpha * static_cast<int>(c & 0xff);
                    ++covered;
                }
            }
            if (covered == 0 || alphaSum == 0) {
                continue;
            }
            // uSum/covered is the mean of alpha×U: two covered positions with alpha 255 and 0 give
            // alpha 127 and half the subtitle's U, so the result lies about halfway between
            // picture and subtitle.
            const int alpha = alphaSum / covered;
            u[cx] = static_cast<uint8_t>(((255 - alpha) * u[cx] + uSum / covered) / 255);
            v[cx] = static_cast<uint8_t>(((255 - alpha) * v[cx] + vSum / covered) / 255);
        }
    }
}

} // namespace

// Returns when the subtitle queue is aborted. A free ring slot is waited for before decoding, so
// while the ring is full packets stay in the queue.
void PlaybackState::SubtitleThreadMain() {
    for (;;) {
        // Pausing holds subtitles back unless a seek is pending.
        while (paused.load() && !subtitleQueue.IsAborted() && !pausedAtSeek.load()) {
            std::this_thread::sleep_for(10ms);
        }
        QueueItem item;
        if (subtitleQueue.Get(item, true) < 0) {
            return;
        }
        if (item.kind == QueueItemKind::Flush) {
            avcodec_flush_buffers(subtitleDecoder.get());
            continue;
        }
        if (item.kind != QueueItemKind::Packet) {
            continue;
        }
        int slotIndex = 0;
        {
            std::unique_lock lock(subtitleMutex);
            subtitleCond.wait(lock, [this] {
                return subtitleCount < kSubtitleQueueSize || subtitleQueue.IsAborted();
            });
            if (subtitleQueue.IsAborted()) {
                return;
            }
            // The slot index is taken under the lock; decoding then runs without it.
            slotIndex = subtitleWriteIndex;
        }
        const double time =
            item.packet->pts != AV_NOPTS_VALUE
                ? static_cast<double>(item.packet->pts) * av_q2d(subtitleStream->time_base)
                : 0.0;
        AVSubtitle subtitle{};
        int gotSubtitle = 0;
        if (avcodec_decode_subtitle2(subtitleDecoder.get(), &subtitle, &gotSubtitle,
                                     item.packet.get()) < 0 ||
            !gotSubtitle) {
            continue;
        }
        // Only format 0, bitmap rectangles, is kept; other subtitles are freed at once.
        if (subtitle.format != 0) {
            avsubtitle_free(&subtitle);
            continue;
        }
        // Palettes are converted to YUVA once, in place, so BlendRectangle needs no conversion for
        // each shown picture.
        for (unsigned r = 0; r < subtitle.num_rects; ++r) {
            AVSubtitleRect* rect = subtitle.rects[r];
            auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
            for (int c = 0; palette != nullptr && c < rect->nb_colors; ++c) {
                palette[c] = RgbaToYuva(palette[c]);
            }
        }
        std::lock_guard lock(subtitleMutex);
        QueuedSubtitle& slot = subtitles[slotIndex];
        // A slot still set is freed before it is overwritten.
        if (slot.isSet) {
            avsubtitle_free(&slot.subtitle);
        }
        slot.subtitle = subtitle;
        slot.time = time;
        slot.isSet = true;
        subtitleWriteIndex = (subtitleWriteIndex + 1) % kSubtitleQueueSize;
        ++subtitleCount;
    }
}

// --- Play thread: display ---------------------------------------------------------------------

void PlaybackState::RefreshPicture(PlayerDisplay& display, bool consume) {
    // Without video, an audio file redraws on each refresh and reports the position; a file with
    // neither does nothing.
    if (!HasVideo()) {
        if (HasAudio()) {
            DrawCurrent(display);
            owner.ReportPosition(*this);
        }
        return;
    }
    bool isDropped = false;
    // Each pass looks at the oldest queued picture: it returns while that is not yet due, drops it
    // and looks again when it is too late, or else shows it.
    for (;;) {
        int count = 0;
        {
            std::lock_guard lock(pictureMutex);
            count = pictureCount;
        }
        if (count == 0) {
            if (!consume) {
                DrawCurrent(display);
            }
            if (!isDropped) {
                owner.ReportPosition(*this);
            }
            return;
        }
        const double now = WallClock();
        const int readIndex = pictureReadIndex.load();
        QueuedPicture& slot = pictures[readIndex];
        double target = 0.0;
        double nextTarget = 0.0;
        {
            std::lock_guard lock(pictureMutex);
            target = slot.targetTime;
            // With one picture queued, the next due time is estimated as this one plus its
            // duration, since videoClock already runs a frame past its time: time 10.00 with clock
            // 10.04 gives target + 0.04.
            nextTarget = count > 1 ? pictures[(readIndex + 1) % kPictureQueueSize].targetTime
                                   : target + videoClock.load() - slot.time;
        }
        // Right after a seek, pictures go out whatever their due time.
        if (now < target && !afterSeek.load()) {
            return;
        }
        currentPictureTime = slot.time;
        currentPictureDrift = slot.time - now;
        currentBytePosition = slot.bytePosition;

        // While paused no newer picture comes to replace a dropped one: a late picture is still
        // shown then (a file opened paused on a slow machine would otherwise show nothing).
        const bool isLate = now > nextTarget && !isLiveCapture && !paused.load();
        // Lateness raises skipRatio by 5 %, so the decoder starts dropping frames. A late picture
        // is dropped when a newer one waits, when it is over 0.5 s past the next due time, or
        // after a seek; otherwise it is still shown.
        if (isLate || afterSeek.load()) {
            skipRatio = skipRatio.load() * 1.05f;
            if (count > 1 || (isLate && now > nextTarget + kLatePictureMargin) ||
                afterSeek.load()) {
                pictureReadIndex = (readIndex + 1) % kPictureQueueSize;
                std::lock_guard lock(pictureMutex);
                --pictureCount;
                pictureCond.notify_all();
                // isDropped holds back the position report of this refresh.
                isDropped = true;
                continue;
            }
        }

        if (subtitleStreamIndex.load() >= 0) {
            std::lock_guard lock(subtitleMutex);
            // A changed subtitle stream empties the ring; read moves to write so both sides
            // restart aligned, and the subtitle thread waiting for room is woken.
            if (subtitleChanged) {
                for (QueuedSubtitle& queued : subtitles) {
                    if (queued.isSet) {
                        avsubtitle_free(&queued.subtitle);
                        queued.isSet = false;
                    }
                }
                subtitleCount = 0;
                subtitleReadIndex = subtitleWriteIndex;
                subtitleChanged = false;
                subtitleCond.notify_all();
            } else if (subtitleCount > 0) {
                QueuedSubtitle& oldest = subtitles[subtitleReadIndex];
                QueuedSubtitle* second =
                    subtitleCount > 1 ? &subtitles[(subtitleReadIndex + 1) % kSubtitleQueueSize]
                                      : nullptr;
                const double pictureTime = currentPictureTime.load();
                // The oldest subtitle is retired once the picture passes its end (time 5 s with
                // end_display_time 2000 ms retires after 7 s) or once the second subtitle's start
                // has come.
                if (pictureTime > oldest.time + oldest.subtitle.end_display_time / 1000.0 ||
                    (second != nullptr &&
                     pictureTime > second->time + second->subtitle.start_display_time / 1000.0)) {
                    avsubtitle_free(&oldest.subtitle);
                    oldest.isSet = false;
                    subtitleReadIndex = (subtitleReadIndex + 1) % kSubtitleQueueSize;
                    --subtitleCount;
                    subtitleCond.notify_all();
                }
            }
        }

        // With consume false the picture is shown but stays queued.
        ShowPicture(display, readIndex);
        if (consume) {
            pictureReadIndex = (readIndex + 1) % kPictureQueueSize;
            std::lock_guard lock(pictureMutex);
            --pictureCount;
            pictureCond.notify_all();
        }
        if (!isDropped) {
            owner.ReportPosition(*this);
        }
        return;
    }
}

// Returns -1 only when no window or renderer can be made; otherwise displayWidth and displayHeight
// hold the size settled on.
int PlaybackState::OpenDisplay(PlayerDisplay& display, bool force) {
    // The host's explicit screen size comes first; with no host window, PlayerWindowSize from the
    // usable area and the picture; with a host window of unknown size, the picture size rounded to
    // even, at least 2; else the default size.
    int width = kDefaultPlayerWindowSize.width;
    int height = kDefaultPlayerWindowSize.height;
    if (owner.ScreenWidth() > 0 && owner.ScreenHeight() > 0) {
        width = owner.ScreenWidth();
        height = owner.ScreenHeight();
    } else if (owner.ScreenHandle() == 0) {
        // A window of our own opens at the picture's size, or as much of it as the screen holds.
        const PixelSize size = PlayerWindowSize(
            UsableWindowArea(display.window), {outputWidth.load(), outputHeight.load()},
            AVRational{outputSampleAspectNum.load(), outputSampleAspectDen.load()});
        width = size.width;
        height = size.height;
    } else if (outputWidth.load() > 0 && outputHeight.load() > 0) {
        width = std::max(EvenDown(outputWidth.load()), 2);
        height = std::max(EvenDown(outputHeight.load()), 2);
    }
    // The same size with an existing renderer needs nothing unless force is set.
    if (!force && display.renderer != nullptr && width == displayWidth.load() &&
        height == displayHeight.load()) {
        return 0;
    }
    if (display.window == nullptr) {
        const TWindowHandle handle = owner.ScreenHandle();
        if (handle != 0) {
            // The host window is wrapped, not created; its client size becomes the owner's screen
            // size when none was given.
            display.window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(handle));
            display.isForeignWindow = true;
            if (display.window != nullptr) {
                int clientWidth = 0;
                int clientHeight = 0;
                SDL_GetWindowSize(display.window, &clientWidth, &clientHeight);
                if (owner.ScreenWidth() == 0 || owner.ScreenHeight() == 0) {
                    owner.SetScreenWidth(clientWidth);
                    owner.SetScreenHeight(clientHeight);
                    width = clientWidth;
                    height = clientHeight;
                }
            }
        } else {
            const std::string title =
                std::filesystem::path(fileName).filename().string() + " - Talvoro";
            display.window =
                SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 width, height, SDL_WINDOW_RESIZABLE);
        }
        if (display.window != nullptr) {
            // The default renderer is tried first, the software renderer as fallback.
            display.renderer = SDL_CreateRenderer(display.window, -1, 0);
            if (display.renderer == nullptr) {
                display.renderer = SDL_CreateRenderer(display.window, -1, SDL_RENDERER_SOFTWARE);
            }
        }
        if (display.window == nullptr || display.renderer == nullptr) {
            Log(llError, "SDL: could not set video mode.");
            return -1;
        }
    } else if (!display.isForeignWindow) {
        int currentWidth = 0;
        int currentHeight = 0;
        SDL_GetWindowSize(display.window, &currentWidth, &currentHeight);
        if (currentWidth != width || currentHeight != height) {
            SDL_SetWindowSize(display.window, width, height);
        }
    }
    displayWidth = width;
    displayHeight = height;
    return 0;
}

PixelSize UsableWindowArea(SDL_Window* window) {
    // A window whose display index cannot be found counts as on display 0.
    const int displayIndex = window != nullptr ? std::max(SDL_GetWindowDisplayIndex(window), 0) : 0;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(displayIndex, &usable) != 0) {
        return {};
    }
    // The frame the window manager puts around the window is known once it is shown.
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    // Border sizes that cannot be read count as 0.
    if (window != nullptr && SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) {
        top = left = bottom = right = 0;
    }
    return {std::max(usable.w - left - right, 2), std::max(usable.h - top - bottom, 2)};
}

// Prepares the write slot that OutputPicture waits on, and the texture for its size.
void PlaybackState::AllocOverlay(PlayerDisplay& display) {
    const int writeIndex = pictureWriteIndex.load();
    QueuedPicture& slot = pictures[writeIndex];
    {
        std::lock_guard lock(slot.lock);
        // The slot's previous frame reference is dropped under its lock; OutputPicture makes a new
        // frame when it fills the slot.
        slot.frame.reset();
    }
    // Rounded down to even and at least 2: a 641×361 output gives 640×360, the value OutputPicture
    // compares against.
    const int width = std::max(EvenDown(outputWidth.load()), 2);
    const int height = std::max(EvenDown(outputHeight.load()), 2);
    if (display.renderer != nullptr &&
        (display.texture == nullptr || display.textureWidth != width ||
         display.textureHeight != height)) {
        display.DestroyTexture();
        display.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_IYUV,
                                            SDL_TEXTUREACCESS_STREAMING, width, height);
        if (display.texture != nullptr) {
            display.textureWidth = width;
            display.textureHeight = height;
        }
    }
    // Marking the slot allocated under pictureMutex and notifying ends OutputPicture's wait.
    std::lock_guard lock(pictureMutex);
    slot.width = width;
    slot.height = height;
    slot.pixelFormat = static_cast<AVPixelFormat>(outputFormat.load());
    slot.isAllocated = true;
    pictureCond.notify_all();
}

// Redraws without consuming: the waveform when audio is shown that way, else the picture on
// screen. Nothing is drawn while the owner disables display, and the display opens on first use.
void PlaybackState::DrawCurrent(PlayerDisplay& display) {
    if (owner.DisableDisplay()) {
        return;
    }
    if (display.renderer == nullptr && OpenDisplay(display, false) < 0) {
        return;
    }
    if (HasAudio() && showMode.load() != 0) {
        DrawWaveform(display);
    } else if (HasVideo()) {
        ShowPicture(display, -1);
    }
}

// Shows the picture of `slotIndex` (and keeps it as the picture on the screen), or with -1
// redraws the picture on the screen.
void PlaybackState::ShowPicture(PlayerDisplay& display, int slotIndex) {
    if (display.renderer == nullptr && OpenDisplay(display, false) < 0) {
        return;
    }
    // Held for the whole draw, so the shown frame and its time change together.
    std::lock_guard shownLock(shownMutex);
    if (slotIndex >= 0) {
        QueuedPicture& slot = pictures[slotIndex];
        std::lock_guard pictureLock(slot.lock);
        if (!slot.frame || slot.frame->data[0] == nullptr) {
            return;
        }
        if (!shownFrame) {
            shownFrame = MakeFrame();
        }
        av_frame_unref(shownFrame.get());
        // The shown frame keeps its own reference, so the picture stays after its queue slot is
        // reused.
        av_frame_ref(shownFrame.get(), slot.frame.get());
        shownTime = slot.time;
    }
    if (!shownFrame || shownFrame->data[0] == nullptr) {
        return;
    }
    AVFrame* picture = shownFrame.get();
    const int width = std::max(EvenDown(picture->width), 2);
    const int height = std::max(EvenDown(picture->height), 2);

    // Subtitles go into a copy: the picture itself stays as decoded for snapshots and redraws.
    FramePtr withSubtitles;
    if (subtitleStreamIndex.load() >= 0) {
        std::lock_guard lock(subtitleMutex);
        if (subtitleCount > 0) {
            const QueuedSubtitle& oldest = subtitles[subtitleReadIndex];
            // A subtitle is drawn only once its start time has come for the shown picture.
            if (oldest.isSet &&
                oldest.time + oldest.subtitle.start_display_time / 1000.0 <= shownTime) {
                withSubtitles = MakeFrame();
                // av_frame_make_writable copies the shared buffers, so blending never changes the
                // frame kept in shownFrame or in the queue.
                if (withSubtitles && av_frame_ref(withSubtitles.get(), picture) >= 0 &&
                    av_frame_make_writable(withSubtitles.get()) >= 0) {
                    for (unsigned r = 0; r < oldest.subtitle.num_rects; ++r) {
                        BlendRectangle(withSubtitles.get(), oldest.subtitle.rects[r]);
                    }
                    picture = withSubtitles.get();
                }
            }
        }
    }

    // The texture follows the picture size; if it cannot be made, nothing is drawn.
    if (display.texture == nullptr || display.textureWidth != width ||
        display.textureHeight != height) {
        display.DestroyTexture();
        display.texture = SDL_CreateTexture(display.renderer, SDL_PIXELFORMAT_IYUV,
                                            SDL_TEXTUREACCESS_STREAMING, width, height);
        if (display.texture == nullptr) {
            return;
        }
        display.textureWidth = width;
        display.textureHeight = height;
    }
    SDL_UpdateYUVTexture(display.texture, nullptr, picture->data[0], picture->linesize[0],
                         picture->data[1], picture->linesize[1], picture->data[2],
                         picture->linesize[2]);

    // The area is cleared black and the picture copied into PictureRect's rectangle, leaving black
    // bars around it.
    const SDL_Rect target =
        PictureRect(displayLeft, displayTop, displayWidth.load(), displayHeight.load(),
                    owner.AspectRatio(), width, height, picture->sample_aspect_ratio);
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    SDL_RenderCopy(display.renderer, display.texture, nullptr, &target);
    SDL_RenderPresent(display.renderer);
}

// Draws the samples now playing from sampleRing, one band per channel, with samples interleaved by
// channel; an empty display area draws nothing.
void PlaybackState::DrawWaveform(PlayerDisplay& display) {
    const int width = displayWidth.load();
    const int height = displayHeight.load();
    const int channels = std::max(audioChannels, 1);
    if (width <= 0 || height <= 0) {
        return;
    }
    int start = lastStartIndex;
    // While paused the start stays put, so the trace freezes.
    if (!paused.load()) {
        const int bytesLeft = audioBytesLeft.load();
        // Bytes left in the device over 2 bytes per sample times channels gives frames, less
        // frames played since the callback, plus twice the width: at 44100 Hz stereo with 8192
        // bytes left, 10 ms after the callback and width 640, 2048 − 441 + 1280 = 2887 frames
        // back. At least width frames back.
        int delay = bytesLeft / (2 * channels);
        const double sinceCallback = WallClock() - audioCallbackTime.load();
        delay -= static_cast<int>(sinceCallback * audioSampleRate);
        delay += 2 * width;
        delay = std::max(delay, width);
        // The double modulo keeps the ring index non-negative when the subtraction wraps.
        start = ((sampleRingIndex - delay * channels) % kSampleRingSize + kSampleRingSize) %
                kSampleRingSize;
        int bestIndex = start;
        int bestScore = -1;
        // Searches up to 1000 samples back for a point where the samples 4 and 5 frames later
        // differ in sign, taking the largest fall a − d, so successive draws start at a similar
        // crossing and the trace holds still.
        for (int i = 0; i < 1000; i += channels) {
            const int index = (start + kSampleRingSize - i) % kSampleRingSize;
            const int a = sampleRing[index];
            const int b = sampleRing[(index + 4 * channels) % kSampleRingSize];
            const int c = sampleRing[(index + 5 * channels) % kSampleRingSize];
            const int d = sampleRing[(index + 9 * channels) % kSampleRingSize];
            const int score = a - d;
            if (b * c < 0 && score > bestScore) {
                bestScore = score;
                bestIndex = index;
            }
        }
        start = bestIndex;
        lastStartIndex = start;
    }
    SDL_SetRenderDrawColor(display.renderer, 0, 0, 0, 255);
    SDL_RenderClear(display.renderer);
    SDL_SetRenderDrawColor(display.renderer, 255, 255, 255, 255);
    const int band = height / channels;
    for (int channel = 0; channel < channels; ++channel) {
        int index = (start + channel) % kSampleRingSize;
        const int middle = displayTop + channel * band + band / 2;
        for (int x = 0; x < width; ++x) {
            // Full scale reaches 9/20 of a band: band 200 and sample 16384 give 45 pixels upward;
            // negative samples draw downward.
            const int extent = sampleRing[index] * (band * 9 / 20) / 32768;
            SDL_RenderDrawLine(display.renderer, displayLeft + x, middle, displayLeft + x,
                               middle - extent);
            index = (index + channels) % kSampleRingSize;
        }
    }
    // Lines between bands separate the channels.
    for (int channel = 1; channel < channels; ++channel) {
        const int y = displayTop + channel * band;
        SDL_RenderDrawLine(display.renderer, displayLeft, y, displayLeft + width - 1, y);
    }
    SDL_RenderPresent(display.renderer);
}

} // namespace talvoro
