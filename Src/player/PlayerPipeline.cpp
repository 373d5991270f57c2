// The playback pipeline: opening and closing a file, the read thread with its queue limits, end of
// input and seeking, the clocks and the sound path (SDL's pull callback). Audio is the master
// clock: the video path times its pictures against AudioClockNow.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "LibraryBinder.h"
#include "MediaHelpers.h"
#include "PlayerPipeline.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace talvoro {

namespace {

using namespace std::chrono_literals;

// Output longer than the 2048-byte buffer is cut off by snprintf. `format` must contain exactly
// one %s, which receives the name.
std::string Format(const char* format, const std::string& name) {
    char text[2048];
    std::snprintf(text, sizeof(text), format, name.c_str());
    return text;
}

// The format library calls this during blocking input operations; a nonzero result makes them
// return. Setting abortRequest therefore also ends an av_read_frame that is waiting for data.
int InterruptCallback(void* opaque) {
    return static_cast<const PlaybackState*>(opaque)->abortRequest.load() ? 1 : 0;
}

// Fixed decoder settings of the player.
void ApplyDecoderSettings(AVCodecContext* decoder) {
    decoder->workaround_bugs = 1;
    decoder->err_recognition = AV_EF_CAREFUL;
    decoder->error_concealment = 3;
    decoder->thread_count = 1;
    decoder->lowres = 0;
    decoder->idct_algo = 0;
    decoder->skip_frame = AVDISCARD_DEFAULT;
    decoder->skip_idct = AVDISCARD_DEFAULT;
    decoder->skip_loop_filter = AVDISCARD_DEFAULT;
}

} // namespace

uint32_t PlayerUserEventBase() {
    // SDL cannot take event numbers back, so they are registered once for the process.
    static const uint32_t base = SDL_RegisterEvents(kPlayerUserEventCount);
    return base;
}

PlaybackState::~PlaybackState() {
    // Close joins the read and refresh threads before the resampler layout is released, so no
    // thread can still be using it.
    Close();
    av_channel_layout_uninit(&resamplerLayout);
}

void PlaybackState::Log(TLogLevel level, const std::string& text) const {
    LogMessage(&owner, level, text);
}

// Starts the read thread, which opens the input and its streams, then polls openResult. The values
// are 0 while opening, 1 once open, -1 when opening failed and cleanup is still running, and -2
// when cleanup has finished. In the main thread each poll also serves pending main-thread calls,
// so work the pipeline hands to that thread does not stall.
bool PlaybackState::Open(const std::string& name, bool isPaused) {
    if (isPaused) {
        // Set before the read thread starts, so ReadLoop begins in the paused state and passes it
        // to the demuxer on its first pass.
        paused = true;
        openPausedCounter = 1;
    }
    fileName = name;
    try {
        readThread = std::thread([this] { ReadThreadMain(); });
    } catch (const std::system_error&) {
        owner.ReportError(llError, "SDL_CreateThread() failed.");
        return false;
    }
    const bool isMainThread = CurrentMainThreadDispatcher().IsMainThread();
    while (openResult.load() == 0) {
        if (isMainThread) {
            WaitForPendingMessages(10ms);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (openResult.load() == 1) {
        // The read thread sets mode 2 for a file with no video while display is on; here that case
        // becomes mode 1. Any nonzero mode makes FillAudio copy samples into sampleRing.
        if (!HasVideo() && !owner.DisableDisplay()) {
            showMode = 1;
        } else if (showMode.load() == 2) {
            showMode = 0;
        }
        // The refresh thread is started only after a successful open, so a failed open has no
        // refresh thread to join.
        refreshThread = std::thread([this] { RefreshThreadMain(); });
        return true;
    }
    // The read thread is cleaning up; once it has, it leaves -2.
    while (openResult.load() == -1) {
        if (isMainThread) {
            WaitForPendingMessages(10ms);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    if (readThread.joinable()) {
        readThread.join();
    }
    owner.SetLastErrMsg(openError);
    // Marking the playback closed makes the later Close from the destructor return at once. The
    // read thread has already been joined, and no refresh thread was started.
    isClosed = true;
    return false;
}

// Safe to call more than once. abortRequest ends ReadLoop and interrupts a blocking read. The read
// thread then closes every component before it returns, which joins the video and subtitle threads
// and closes the audio device. Only after that are the refresh thread joined and the queued and
// shown frames dropped, each under its own lock.
void PlaybackState::Close() {
    if (isClosed) {
        return;
    }
    isClosed = true;
    abortRequest = true;
    if (readThread.joinable()) {
        readThread.join();
    }
    if (refreshThread.joinable()) {
        refreshThread.join();
    }
    for (QueuedPicture& picture : pictures) {
        std::lock_guard lock(picture.lock);
        picture.frame.reset();
    }
    std::lock_guard lock(shownMutex);
    shownFrame.reset();
}

void PlaybackState::ReadThreadMain() {
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        openError = "av_mallocz() failed.";
        // There is nothing to clean up here, so -1 is followed at once by -2, and Open goes
        // straight to joining.
        openResult = -1;
        openResult = -2;
        return;
    }
    context->interrupt_callback.callback = InterruptCallback;
    context->interrupt_callback.opaque = this;

    int result = 0;
    DictionaryPtr options;
    // The video_size option is passed only when both frame sizes are positive.
    if (owner.FrameWidth() > 0 && owner.FrameHeight() > 0) {
        AVDictionary* raw = nullptr;
        const std::string size =
            std::to_string(owner.FrameWidth()) + "x" + std::to_string(owner.FrameHeight());
        av_dict_set(&raw, "video_size", size.c_str(), 0);
        options.reset(raw);
    }
    // Ownership of the dictionary passes to the open call and comes back afterwards, so the
    // options it did not consume are freed by `options`.
    AVDictionary* openOptions = options.release();
    const int openCode = OpenInputFile(&context, ToLibraryName(fileName), nullptr, &openOptions);
    options.reset(openOptions);
    if (openCode < 0) {
        openError = ErrorText(fileName, openCode);
        result = -1;
    } else {
        inputOwner.reset(context);
        formatContext = context;
        int infoCode = 0;
        {
            // Stream probing is serialised with decoder opens and closes through the codec lock.
            CodecLockGuard codecLock;
            infoCode = avformat_find_stream_info(formatContext, nullptr);
        }
        if (infoCode < 0) {
            openError = Format("%s: could not find codec parameters", fileName);
            result = -1;
        }
    }
    if (result == 0) {
        if (formatContext->pb != nullptr) {
            // Clears an end-of-input flag left by the probing reads, so that ReadLoop's avio_feof
            // test does not stop reading before the first packet.
            formatContext->pb->eof_reached = 0;
        }
        const std::string formatName =
            formatContext->iformat != nullptr ? formatContext->iformat->name : "";
        // Image sequences never log their end of input in ReadLoop.
        isImageSequence = formatName == "image2";
        isLiveCapture = formatName == "vfwcap" || formatName == "vfwcapture";
        // Both values are in microseconds. A missing start time counts as 0, and a missing
        // duration is stored as -1.
        startOffset = formatContext->start_time != AV_NOPTS_VALUE ? formatContext->start_time : 0;
        fileDuration = formatContext->duration != AV_NOPTS_VALUE ? formatContext->duration : -1;

        for (unsigned i = 0; i < formatContext->nb_streams; ++i) {
            // Every stream is discarded first; OpenComponent turns discarding off only for the
            // streams it opens. As a result the demuxer delivers packets of at most one audio, one
            // video and one subtitle stream.
            formatContext->streams[i]->discard = AVDISCARD_ALL;
        }
        const int videoIndex =
            owner.DisableVideo()
                ? -1
                : av_find_best_stream(formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // The audio stream is chosen as related to the chosen video stream. The subtitle stream is
        // chosen as related to the audio stream, or to the video stream when there is no audio.
        const int audioIndex = owner.DisableAudio()
                                   ? -1
                                   : av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1,
                                                         videoIndex, nullptr, 0);
        const int subtitleIndex =
            owner.DisableVideo()
                ? -1
                : av_find_best_stream(formatContext, AVMEDIA_TYPE_SUBTITLE, -1,
                                      audioIndex >= 0 ? audioIndex : videoIndex, nullptr, 0);
        // A stream that fails to open is only logged. The file fails only when neither audio nor
        // video opened, and subtitles are opened only next to a video stream.
        if (audioIndex >= 0) {
            OpenComponent(audioIndex);
        }
        if (videoIndex >= 0) {
            OpenComponent(videoIndex);
        }
        if (!HasVideo() && !owner.DisableDisplay()) {
            showMode = 2;
        }
        if (subtitleIndex >= 0 && HasVideo()) {
            OpenComponent(subtitleIndex);
        }
        if (!HasVideo() && !HasAudio()) {
            openError = Format("%s: could not open codecs, no stream to play.", fileName);
            result = -1;
        }
    }
    if (result == 0) {
        // Setting 1 here releases the waiting Open while the read thread goes on into ReadLoop.
        openResult = 1;
        result = ReadLoop();
    }

    // The end: components, then the input.
    if (openResult.load() != 1) {
        openResult = -1;
    }
    // Closing the components joins the decoder threads and closes the audio device before the
    // input they read from is freed.
    if (audioStreamIndex.load() >= 0) {
        CloseComponent(audioStreamIndex.load());
    }
    if (videoStreamIndex.load() >= 0) {
        CloseComponent(videoStreamIndex.load());
    }
    if (subtitleStreamIndex.load() >= 0) {
        CloseComponent(subtitleStreamIndex.load());
    }
    formatContext = nullptr;
    if (inputOwner) {
        inputOwner.reset();
    } else if (context != nullptr) {
        avformat_free_context(context);
    }
    if (result != 0 && openResult.load() == 1) {
        owner.PushUserEvent(kQuitEvent);
    }
    if (openResult.load() == -1) {
        // Open is polling for this value; after seeing it, Open joins this thread.
        openResult = -2;
    }
}

int PlaybackState::ReadLoop() {
    PacketPtr packet = MakePacket();
    while (!abortRequest.load()) {
        const bool isPausedNow = paused.load();
        // The demuxer is told about a pause change only once per change. The result of
        // av_read_pause is kept for TogglePause, which treats AVERROR(ENOSYS) differently.
        if (isPausedNow != lastPaused) {
            lastPaused = isPausedNow;
            if (isPausedNow) {
                readPauseResult = av_read_pause(formatContext);
            } else {
                av_read_play(formatContext);
            }
        }
        if (seekRequest.load()) {
            const int64_t target = seekPosition;
            // A relative seek bounds the target so it cannot land back at the starting point.
            // Example: target 10,000,000 and seekRelative +5,000,000 give a minimum of 5,000,002
            // and no maximum. seekRelative -5,000,000 gives a maximum of 14,999,998 and no
            // minimum.
            const int64_t minimum = seekRelative > 0 ? target - seekRelative + 2 : INT64_MIN;
            const int64_t maximum = seekRelative < 0 ? target - seekRelative - 2 : INT64_MAX;
            int code = avformat_seek_file(formatContext, -1, minimum, target, maximum, seekFlags);
            if (code < 0) {
                // If the ranged seek fails, a plain frame seek in the requested direction is
                // tried. If that also fails, the same seek is tried in the opposite direction.
                code = av_seek_frame(formatContext, -1, target, seekFlags);
            }
            if (code < 0) {
                code = av_seek_frame(formatContext, -1, target, seekFlags ^ AVSEEK_FLAG_BACKWARD);
            }
            if (code < 0) {
                Log(llError, Format("%s: error while seeking", fileName));
                if (HasVideo()) {
                    // Setting frameOutput releases a Seek that waits for a picture, since no new
                    // picture will follow a failed seek.
                    frameOutput.Set();
                }
            } else {
                if (HasAudio()) {
                    // Queued packets from before the seek are dropped, and a Flush marker tells
                    // the decoder to discard what it still holds.
                    audioQueue.Flush();
                    audioQueue.PutFlush();
                }
                if (subtitleStreamIndex.load() >= 0) {
                    subtitleQueue.Flush();
                    subtitleQueue.PutFlush();
                }
                if (HasVideo()) {
                    decoderFlushed = false;
                    videoQueue.Flush();
                    videoQueue.PutFlush();
                    // The event is cleared, so a waiting Seek is released only once the video path
                    // has produced a picture from the new position.
                    frameOutput.Reset();
                }
            }
            // Playing on after a seek works whether it succeeded or not.
            seekRequest = false;
            eofReported = false;
            endReached = false;
            isAudioDrained = false;
            endReportedToHost = false;
            isEndOfFile = false;
            afterSeek = true;
            // seekDone is set only after every end flag has been cleared, so a waiter released by
            // it never sees end state left over from the old position.
            seekDone.Set();
        }

        // Reading continues while the total is within kMaxQueueBytes and at least one open stream
        // is below its minimum. Otherwise the loop sleeps 10 ms.
        const int64_t queuedBytes =
            audioQueue.ByteSize() + videoQueue.ByteSize() + subtitleQueue.ByteSize();
        const bool wantsMore =
            queuedBytes <= kMaxQueueBytes &&
            ((HasAudio() && audioQueue.ByteSize() <= kMinAudioQueueBytes) ||
             (HasVideo() && videoQueue.Count() <= kMinFramesQueued) ||
             (subtitleStreamIndex.load() >= 0 && subtitleQueue.Count() <= kMinFramesQueued));
        if (!wantsMore) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        // At end of input the loop stops reading but keeps running, so a later seek can still take
        // effect.
        if (isEndOfFile || (formatContext->pb != nullptr && avio_feof(formatContext->pb))) {
            if (HasVideo()) {
                // One end marker at a time: the video thread drains its decoder on it.
                if (videoQueue.Count() == 0) {
                    videoQueue.PutEndOfStream();
                }
                // Setting frameOutput releases a Seek that waits for a picture, because no further
                // picture can come.
                frameOutput.Set();
            }
            std::this_thread::sleep_for(10ms);
            // End is reached when the queues are empty. Markers count zero bytes, so the audio
            // count also covers an audio Flush marker still waiting; FillAudio then reports the
            // sound as drained.
            if (audioQueue.ByteSize() + videoQueue.ByteSize() + subtitleQueue.ByteSize() == 0 &&
                audioQueue.Count() == 0) {
                endReached = true;
            }
            continue;
        }
        isReading = true;
        // isReading is true only while av_read_frame runs.
        const int code = av_read_frame(formatContext, packet.get());
        isReading = false;
        // The read may have been cut short by the interrupt callback; its packet is dropped and
        // the loop ends.
        if (abortRequest.load()) {
            av_packet_unref(packet.get());
            break;
        }
        if (code < 0) {
            // EAGAIN means no data yet, not the end, so the read is retried after 10 ms.
            if (code == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            if (HasVideo()) {
                frameOutput.Set();
            }
            // The end or the error is logged once; a seek clears eofReported, so it is logged
            // again after a seek.
            if (!isImageSequence && !eofReported.load()) {
                eofReported = true;
                if (code == AVERROR_EOF) {
                    Log(llInfo, Format("reach end of file: %s", fileName));
                } else {
                    char text[2048];
                    std::snprintf(text, sizeof(text), "error #%d while reading file: %s", code,
                                  fileName.c_str());
                    Log(llError, text);
                }
            }
            // A damaged or unreadable rest of the file ends playback like the end of the file
            // would; a seek may still lead back into readable data.
            isEndOfFile = true;
            std::this_thread::sleep_for(100ms);
            continue;
        }
        const int index = packet->stream_index;
        if (index == audioStreamIndex.load()) {
            // Put takes over the packet's data. The unref below then frees only packets of streams
            // that are not routed to any queue.
            audioQueue.Put(packet.get());
        } else if (index == videoStreamIndex.load()) {
            videoQueue.Put(packet.get());
        } else if (index == subtitleStreamIndex.load()) {
            subtitleQueue.Put(packet.get());
        }
        av_packet_unref(packet.get());
    }
    while (!abortRequest.load()) {
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

bool PlaybackState::OpenComponent(int streamIndex) {
    // An out-of-range index is rejected before any stream is touched.
    if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= formatContext->nb_streams) {
        return false;
    }
    AVStream* stream = formatContext->streams[streamIndex];
    AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    CodecContextPtr decoder;
    int code = -1;
    if (codec != nullptr) {
        decoder.reset(avcodec_alloc_context3(codec));
    }
    if (decoder && avcodec_parameters_to_context(decoder.get(), parameters) >= 0) {
        // The decoder is given the stream's time base, so the timestamps it reports are in that
        // unit.
        decoder->pkt_timebase = stream->time_base;
        ApplyDecoderSettings(decoder.get());
        CodecLockGuard codecLock;
        code = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (code < 0) {
        Log(llError, "avcodec_open() failed.");
        // A decoder that failed to open is freed under the codec lock.
        if (decoder) {
            CodecLockGuard codecLock;
            decoder.reset();
        }
        return false;
    }

    if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
        const int streamChannels = decoder->ch_layout.nb_channels;
        SDL_AudioSpec wanted{};
        wanted.freq = decoder->sample_rate;
        wanted.format = AUDIO_S16SYS;
        // Mono stays mono and every other channel count asks for stereo. The device may grant
        // something else; the obtained channels and rate are what the resampler converts to.
        wanted.channels = static_cast<Uint8>(streamChannels == 1 ? 1 : 2);
        wanted.silence = 0;
        wanted.samples = kSdlAudioBufferSamples;
        wanted.callback = &PlaybackState::AudioCallback;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        SDL_AudioDeviceID device = 0;
        // Without a sample rate no device is opened. SDL_SetError gives the log line below a
        // reason.
        if (wanted.freq > 0) {
            device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        } else {
            SDL_SetError("invalid sample rate");
        }
        if (device == 0) {
            Log(llError, std::string("SDL_OpenAudio() failed: ") + SDL_GetError());
            CodecLockGuard codecLock;
            decoder.reset();
            return false;
        }
        // The stream is let through the demuxer only once its component has opened.
        stream->discard = AVDISCARD_DEFAULT;
        audioDevice = device;
        audioChannels = obtained.channels;
        audioSampleRate = obtained.freq;
        // The device's buffer size in bytes is used by AudioClockNow to account for sound handed
        // over but not yet heard.
        audioDeviceBufferBytes = static_cast<int>(obtained.size);
        audioDecoder = std::move(decoder);
        audioFrame = MakeFrame();
        audioStream = stream;
        // The stream duration is converted to microseconds; a missing or non-positive duration is
        // stored as -1.
        audioStreamDuration =
            stream->duration != AV_NOPTS_VALUE && stream->duration > 0
                ? av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000000})
                : -1;
        audioBufferSize = 0;
        audioBufferIndex = 0;
        // The queue starts with a Flush marker, so the decoder's first item tells it to start
        // fresh.
        audioQueue.PutFlush();
        audioStreamIndex = streamIndex;
        // Unpausing the device starts SDL's calls into FillAudio, so every field above is set
        // before this line.
        SDL_PauseAudioDevice(audioDevice, 0);
        return true;
    }
    stream->discard = AVDISCARD_DEFAULT;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
        videoDecoder = std::move(decoder);
        videoStream = stream;
        videoQueue.PutFlush();
        videoStreamIndex = streamIndex;
        // Each video and subtitle stream gets its own decoder thread, which reads from that
        // stream's queue.
        videoThread = std::thread([this] { VideoThreadMain(); });
        return true;
    }
    if (parameters->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        subtitleDecoder = std::move(decoder);
        subtitleStream = stream;
        subtitleQueue.PutFlush();
        subtitleStreamIndex = streamIndex;
        subtitleThread = std::thread([this] { SubtitleThreadMain(); });
        return true;
    }
    // Streams of any other type are not played: the decoder is freed and the stream discarded
    // again.
    CodecLockGuard codecLock;
    decoder.reset();
    stream->discard = AVDISCARD_ALL;
    return false;
}

void PlaybackState::CloseComponent(int streamIndex) {
    if (formatContext == nullptr || streamIndex < 0 ||
        static_cast<unsigned>(streamIndex) >= formatContext->nb_streams) {
        return;
    }
    AVStream* stream = formatContext->streams[streamIndex];
    CodecContextPtr decoder;
    if (streamIndex == videoStreamIndex.load()) {
        // Aborting the queue ends the video thread's blocked Get, and the notify wakes it if it is
        // waiting for a picture slot. Only then can the join return.
        videoQueue.Abort();
        {
            std::lock_guard lock(pictureMutex);
            pictureCond.notify_all();
        }
        if (videoThread.joinable()) {
            videoThread.join();
        }
        videoQueue.Flush();
        graph.reset();
        // Each decoder is moved into `decoder` and freed at the end of the method under the codec
        // lock, after its thread has ended and the stream has been discarded again.
        decoder = std::move(videoDecoder);
        videoStreamIndex = -1;
        videoStream = nullptr;
    } else if (streamIndex == audioStreamIndex.load()) {
        audioQueue.Abort();
        // Waits for a callback in progress; none runs afterwards.
        SDL_CloseAudioDevice(audioDevice);
        audioDevice = 0;
        audioQueue.Flush();
        resampler.reset();
        decoder = std::move(audioDecoder);
        audioStreamIndex = -1;
        audioStream = nullptr;
        audioStreamDuration = -1;
    } else if (streamIndex == subtitleStreamIndex.load()) {
        subtitleQueue.Abort();
        {
            std::lock_guard lock(subtitleMutex);
            // subtitleChanged is set, so a subtitle wait that tests it returns and the join below
            // can finish.
            subtitleChanged = true;
            subtitleCond.notify_all();
        }
        if (subtitleThread.joinable()) {
            subtitleThread.join();
        }
        subtitleQueue.Flush();
        FreeSubtitles();
        decoder = std::move(subtitleDecoder);
        subtitleStreamIndex = -1;
        subtitleStream = nullptr;
    } else {
        return;
    }
    stream->discard = AVDISCARD_ALL;
    CodecLockGuard codecLock;
    decoder.reset();
}

double PlaybackState::VideoClockNow() const {
    // While paused, the clock stands at the shown picture's time. While running it is the wall
    // clock plus the drift. A drift of 0 is taken as no picture yet, and the clock then reports
    // the file's start offset in seconds.
    if (paused.load()) {
        return currentPictureTime.load();
    }
    const double drift = currentPictureDrift.load();
    if (drift != 0.0) {
        return WallClock() + drift;
    }
    return static_cast<double>(startOffset) / 1000000.0;
}

double PlaybackState::AudioClockNow() const {
    double clock = audioClock.load();
    // Example: 44,100 Hz stereo gives 176,400 bytes per second. audioClock 10.0 with 17,640 bytes
    // left gives 9.9. A 4,096-byte device buffer is about 0.0232 s; with the last callback 0.01 s
    // ago, another 0.0132 is taken off, giving about 9.887.
    const int bytesPerSecond = audioSampleRate * 2 * audioChannels;
    if (bytesPerSecond != 0) {
        clock -= static_cast<double>(audioBytesLeft.load()) / bytesPerSecond;
        // The device's buffer: what the last callback handed over plays from that moment on,
        // so the sound heard now lags the decoded sound by the part of it not yet played.
        const double bufferSeconds = static_cast<double>(audioDeviceBufferBytes) / bytesPerSecond;
        if (!paused.load()) {
            const double sinceCallback = WallClock() - audioCallbackTime.load();
            clock -= bufferSeconds - std::clamp(sinceCallback, 0.0, bufferSeconds);
        }
    }
    return clock;
}

void PlaybackState::AudioCallback(void* opaque, Uint8* stream, int length) {
    static_cast<PlaybackState*>(opaque)->FillAudio(stream, length);
}

void PlaybackState::FillAudio(Uint8* stream, int length) {
    // The time of the handover is recorded for AudioClockNow's device-buffer correction.
    audioCallbackTime = WallClock();
    const bool isMuted = owner.Mute();
    const int volume = owner.AudioVolume();
    while (length > 0) {
        if (audioBufferIndex >= audioBufferSize) {
            const int size = DecodeAudioChunk();
            // After an abort, the rest of SDL's buffer is filled with silence and nothing more is
            // decoded.
            if (audioQueue.IsAborted()) {
                std::memset(stream, 0, static_cast<size_t>(length));
                return;
            }
            if (size < 0) {
                // With no decoded sound, a silence block is played instead. If the input has ended
                // and playback is not paused, the sound counts as drained.
                audioBuffer.assign(kSilenceBlockBytes, 0);
                audioBufferSize = kSilenceBlockBytes;
                isAudioSilence = true;
                if (endReached.load() && !paused.load()) {
                    isAudioDrained = true;
                }
            } else {
                audioBufferSize = size;
                isAudioSilence = false;
                // With a nonzero show mode, each decoded sample also goes into sampleRing,
                // wrapping at kSampleRingSize.
                if (showMode.load() != 0) {
                    const auto* samples = reinterpret_cast<const int16_t*>(audioBuffer.data());
                    const int count = size / 2;
                    for (int i = 0; i < count; ++i) {
                        sampleRing[sampleRingIndex] = samples[i];
                        sampleRingIndex = (sampleRingIndex + 1) % kSampleRingSize;
                    }
                }
            }
            audioBufferIndex = 0;
        }
        const int count = std::min(audioBufferSize - audioBufferIndex, length);
        // Volume runs 0..128 like SDL_MIX_MAXVOLUME. At full volume the bytes are copied as they
        // are; below it, SDL mixes them scaled into a zeroed target.
        if (isMuted || volume <= 0) {
            std::memset(stream, 0, static_cast<size_t>(count));
        } else if (volume >= SDL_MIX_MAXVOLUME) {
            std::memcpy(stream, audioBuffer.data() + audioBufferIndex, static_cast<size_t>(count));
        } else {
            std::memset(stream, 0, static_cast<size_t>(count));
            SDL_MixAudioFormat(stream, audioBuffer.data() + audioBufferIndex, AUDIO_S16SYS,
                               static_cast<Uint32>(count), volume);
        }
        length -= count;
        stream += count;
        audioBufferIndex += count;
        // Silence does not count: the clock stands at the end of the decoded sound.
        audioBytesLeft = isAudioSilence ? 0 : audioBufferSize - audioBufferIndex;
    }
}

// Returns the byte size of one chunk of 16-bit samples in audioBuffer, or -1 when paused, aborted
// or out of packets. It takes frames from the decoder first and feeds it one packet at a time only
// when none is ready. Get never blocks, because this runs inside SDL's callback.
int PlaybackState::DecodeAudioChunk() {
    AVCodecContext* decoder = audioDecoder.get();
    AVFrame* frame = audioFrame.get();
    for (;;) {
        const int received = avcodec_receive_frame(decoder, frame);
        if (received == 0) {
            if (frame->nb_samples <= 0) {
                av_frame_unref(frame);
                continue;
            }
            // The resampler is rebuilt whenever a frame's format, rate or channel layout differs
            // from what it was set up for; otherwise it is reused.
            const bool isSameInput =
                resampler && resamplerFormat == frame->format &&
                resamplerRate == frame->sample_rate &&
                av_channel_layout_compare(&resamplerLayout, &frame->ch_layout) == 0;
            if (!isSameInput) {
                AVChannelLayout outputLayout{};
                av_channel_layout_default(&outputLayout, audioChannels);
                SwrContext* context = nullptr;
                const int code = swr_alloc_set_opts2(
                    &context, &outputLayout, AV_SAMPLE_FMT_S16, audioSampleRate, &frame->ch_layout,
                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                resampler.reset(context);
                if (code < 0 || !resampler || swr_init(resampler.get()) < 0) {
                    resampler.reset();
                    const char* name =
                        av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
                    char text[256];
                    std::snprintf(text, sizeof(text),
                                  "Cannot convert %s sample format to %s sample format",
                                  name != nullptr ? name : "?", "s16");
                    Log(llError, text);
                    // A frame that cannot be converted is dropped, and decoding moves on to the
                    // next frame.
                    av_frame_unref(frame);
                    continue;
                }
                resamplerFormat = frame->format;
                resamplerRate = frame->sample_rate;
                av_channel_layout_uninit(&resamplerLayout);
                av_channel_layout_copy(&resamplerLayout, &frame->ch_layout);
            }
            // Output room comes from the resampler's estimate for this frame, at 2 bytes per
            // sample per channel. audioBuffer only grows.
            const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
            const size_t needed = static_cast<size_t>(std::max(capacity, 0)) * 2 * audioChannels;
            if (audioBuffer.size() < needed) {
                audioBuffer.resize(needed);
            }
            uint8_t* output = audioBuffer.data();
            const int converted =
                swr_convert(resampler.get(), &output, capacity,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            const int64_t pts = frame->best_effort_timestamp;
            av_frame_unref(frame);
            if (converted < 0) {
                Log(llError, "av_audio_convert() failed");
                continue;
            }
            if (converted == 0) {
                continue;
            }
            if (pts != AV_NOPTS_VALUE) {
                // A frame timestamp sets the clock to the frame's start, and adding the converted
                // duration moves it to the chunk's end. Example: pts 441,000 in a 1/44,100 time
                // base gives 10.0 s; 1,024 samples at 44,100 Hz add about 0.0232 s.
                audioClock = static_cast<double>(pts) * av_q2d(audioStream->time_base);
            }
            const int size = converted * 2 * audioChannels;
            audioClock = audioClock.load() + static_cast<double>(converted) / audioSampleRate;
            return size;
        }
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) {
            Log(llInfo, "avcodec_decode_audio2() failed");
        }
        // While paused, no packets are consumed; the caller plays silence instead.
        if (paused.load() || audioQueue.IsAborted()) {
            return -1;
        }
        QueueItem item;
        if (audioQueue.Get(item, false) <= 0) {
            return -1;
        }
        if (item.kind == QueueItemKind::Flush) {
            // A Flush marker, sent after a seek, makes the decoder discard frames from before it.
            avcodec_flush_buffers(decoder);
            continue;
        }
        if (item.kind != QueueItemKind::Packet) {
            continue;
        }
        if (item.packet->pts != AV_NOPTS_VALUE) {
            audioClock = static_cast<double>(item.packet->pts) * av_q2d(audioStream->time_base);
        }
        const int sent = avcodec_send_packet(decoder, item.packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            Log(llInfo, "avcodec_decode_audio2() failed");
        }
    }
}

void PlaybackState::TogglePause() {
    // A pending seek gets up to 250 ms. After that, seekDone is forced, so the pause does not keep
    // waiting on it.
    if (!seekDone.Wait(250ms)) {
        seekDone.Set();
    }
    if (isClosed) {
        return;
    }
    if (paused.load()) {
        const double now = WallClock();
        const double drift = currentPictureDrift.load();
        // On resume, frameTimer is moved by the time since the last picture update. Example:
        // paused with picture 10 and drift -90, resumed at wall time 105, frameTimer gains 5.
        // Without ENOSYS, the picture time becomes 15 and the drift stays -90. With ENOSYS, the
        // picture time stays 10 and the drift becomes -95.
        frameTimer = frameTimer.load() + now + drift - currentPictureTime.load();
        if (readPauseResult.load() != AVERROR(ENOSYS)) {
            currentPictureTime = now + drift;
        }
        currentPictureDrift = currentPictureTime.load() - now;
        paused = false;
    } else {
        // With video, pausing first gives a pending picture up to 250 ms, then forces frameOutput,
        // so a waiting Seek is not held.
        if (HasVideo() && !frameOutput.Wait(250ms)) {
            frameOutput.Set();
        }
        paused = true;
    }
}

void PlaybackState::RequestSeek(int flags, bool wait, int64_t relative, int64_t position) {
    // Only one seek is pending at a time; a request made meanwhile is dropped, and it returns at
    // once even with wait.
    if (seekRequest.load()) {
        return;
    }
    pausedAtSeek = paused.load();
    seekPosition = position;
    seekRelative = relative;
    // Only the four known flags are passed on; their values are the format library's seek bits.
    seekFlags = flags & (sfBackward | sfByte | sfAny | sfFrame);
    // The event is cleared before the request is raised, so a waiter cannot be released by the Set
    // of an earlier seek.
    seekDone.Reset();
    ++seekCount;
    seekRequest = true;
    if (!wait) {
        return;
    }
    const bool isMainThread = CurrentMainThreadDispatcher().IsMainThread();
    auto waitFor = [&](ManualEvent& event) {
        // The main thread polls the event and serves pending calls for 100 ms at a time; other
        // threads block for up to 100 ms. Both give up once the playback is aborted or no longer
        // open.
        while (!event.Wait(isMainThread ? 0ms : 100ms)) {
            if (abortRequest.load() || openResult.load() != 1) {
                return;
            }
            if (isMainThread) {
                WaitForPendingMessages(100ms);
            }
        }
    };
    waitFor(seekDone);
    if (HasVideo()) {
        waitFor(frameOutput);
    }
}

} // namespace talvoro
