// talvoro_player_bench: the player on a generated 1080p25 H.264/AAC source of 60 s with a mark
// every second (a white picture and a 1 kHz click), on SDL's offscreen video driver and its disk
// audio driver, which writes the sound to a file at the pace of playback.
//
// Measures:
//  - picture against sound: when each white picture was shown (from the position reports: the
//    player reports the shown picture's time plus the time since it was shown) against when its
//    click was written by the audio driver (the file's growth, watched every millisecond);
//  - CPU time of the process per second of playback against a plain decode of the same file with
//    the player's decoder settings (one thread per decoder);
//  - the time from Seek to the first position report near the seek target.
//
// Run it niced on a quiet machine: `nice -n 10 talvoro_player_bench [SOURCE_FOLDER]`.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryBinder.h"
#include "LibraryHandles.h"
#include "MainThread.h"
#include "MediaFixtures.h"
#include "MediaPlayer.h"
#include "PlayerLibraries.h"

extern "C" {
#include <libavutil/time.h>
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using talvoro::TCustomPlayer;
using talvoro::TMediaPlayer;
using talvoro::TPlayState;

constexpr double kSyncTargetMs = 40.0;
constexpr double kCpuRatioTarget = 1.3;
constexpr double kSeekTargetMs = 300.0;
constexpr int kSampleRate = 48000;
constexpr int kChannels = 2;
constexpr double kDurationSeconds = 60.0;

double Now() {
    return static_cast<double>(av_gettime_relative()) / 1e6;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int gWidth = 1920;
int gHeight = 1080;

fs::path MakeSource(const fs::path& folder) {
    const fs::path path = folder / ("player_marks_" + std::to_string(gWidth) + "x" +
                                    std::to_string(gHeight) + "p25_60s.mp4");
    if (fs::exists(path)) {
        return path;
    }
    fs::create_directories(folder);
    talvoro::testing::FixtureSpec spec;
    spec.container = "mp4";
    spec.videoEncoder = "libx264";
    spec.width = gWidth;
    spec.height = gHeight;
    spec.frameRate = {25, 1};
    spec.audioEncoder = "aac";
    spec.sampleRate = kSampleRate;
    spec.channels = kChannels;
    spec.durationSeconds = kDurationSeconds;
    spec.videoBitRate = 6'000'000LL * gWidth * gHeight / (1920 * 1080);
    spec.videoOptions = {{"preset", "veryfast"}, {"g", "50"}};
    spec.threads = 0;
    spec.hasMarks = true;
    std::printf("making the source %s (once)...\n", path.c_str());
    std::fflush(stdout);
    talvoro::testing::MakeFixture(spec, path);
    return path;
}

struct Report {
    double wall;
    int64_t pts;
};

// The player with its reports taken in the event thread, stamped with the wall clock.
struct Observed {
    std::mutex mutex;
    std::vector<Report> positions;
    std::atomic<bool> hasEnded{false};
    std::atomic<bool> hasStopped{false};

    void Attach(TMediaPlayer& player) {
        player.SetTriggerEventInMainThread(false);
        player.SetOnPosition([this](TCustomPlayer*, int64_t pts) {
            std::lock_guard lock(mutex);
            positions.push_back({Now(), pts});
        });
        player.SetOnState([this](TCustomPlayer*, TPlayState state) {
            if (state == talvoro::psEnd) {
                hasEnded = true;
            } else if (state == talvoro::psStop) {
                hasStopped = true;
            }
        });
    }
};

struct Growth {
    double wall;
    int64_t size;
};

// When byte `offset` of the disk driver's file was played. The driver hands one device buffer
// to the file after each callback and then waits one buffer's time, so a buffer's bytes play
// from the callback on. The file is written through a stdio buffer that can hold several
// device buffers: the file grows by whole stdio chunks whose last device buffer is the one just
// handed over, and the earlier ones went out one buffer time before each other.
double PlayedAt(const std::vector<Growth>& growth, int64_t offset, double bytesPerSecond,
                int64_t deviceBufferBytes) {
    for (size_t i = 1; i < growth.size(); ++i) {
        if (growth[i].size > offset) {
            const int64_t chunkBytes = growth[i].size - growth[i - 1].size;
            const int64_t earlierBytes = std::max<int64_t>(chunkBytes - deviceBufferBytes, 0);
            return growth[i].wall +
                   static_cast<double>(offset - growth[i - 1].size - earlierBytes) / bytesPerSecond;
        }
    }
    return -1.0;
}

void PrintFigure(const char* name, double value, const char* unit, double target, bool isBelow) {
    const bool isMet = isBelow ? value <= target : value >= target;
    std::printf("  %-44s %9.2f %-4s (target %s %.2f: %s)\n", name, value, unit,
                isBelow ? "<=" : ">=", target, isMet ? "met" : "NOT met");
}

int MeasureSyncAndCpu(const fs::path& source, const fs::path& work, double& playbackCpuPerSecond) {
    const fs::path soundFile = work / "player_bench_sound.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", soundFile.c_str(), 1);

    std::vector<Growth> growth;
    std::atomic<bool> isWatching{true};
    Observed observed;
    double cpuBefore = 0.0;
    double cpuAfter = 0.0;
    double wallBefore = 0.0;
    double wallAfter = 0.0;
    {
        TMediaPlayer player;
        observed.Attach(player);
        cpuBefore = CpuSeconds();
        wallBefore = Now();
        if (!player.Open(source.string(), 0, false)) {
            std::fprintf(stderr, "cannot play: %s\n", player.LastErrMsg().c_str());
            return 1;
        }
        std::thread watcher([&] {
            int64_t last = -1;
            while (isWatching.load()) {
                struct stat info {};
                if (stat(soundFile.c_str(), &info) == 0 && info.st_size != last) {
                    last = info.st_size;
                    growth.push_back({Now(), last});
                }
                std::this_thread::sleep_for(500us);
            }
        });
        while (!observed.hasEnded.load() && !observed.hasStopped.load()) {
            talvoro::WaitForPendingMessages(50ms);
        }
        cpuAfter = CpuSeconds();
        wallAfter = Now();
        player.Stop(true);
        isWatching = false;
        watcher.join();
    }
    // The watcher's own polling is not the player's work: about 2000 stat calls a second, which
    // the plain run does not make. Measured alone it is below 1 % of a core; left in.
    const double playedSeconds = wallAfter - wallBefore;
    playbackCpuPerSecond = (cpuAfter - cpuBefore) / kDurationSeconds;

    // Clicks in the recorded sound: the first sample that is not quiet after at least half a
    // second of quiet (the decoded silence between the clicks is exact zeros).
    std::ifstream in(soundFile, std::ios::binary);
    std::vector<int16_t> samples;
    {
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        samples.resize(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    }
    std::vector<int64_t> clickOffsets; // bytes
    int64_t quietFrames = kSampleRate;
    for (size_t frame = 0; frame + 1 < samples.size() / kChannels; ++frame) {
        const int value = std::abs(static_cast<int>(samples[frame * kChannels]));
        if (value < 300) {
            ++quietFrames;
            continue;
        }
        if (quietFrames >= kSampleRate / 2) {
            clickOffsets.push_back(static_cast<int64_t>(frame) * kChannels * 2);
        }
        quietFrames = 0;
    }

    // Flashes: the last report in [k s, k s + 40 ms) is based on the white picture k; the
    // picture was shown when the report's time says: wall − (pts − k s).
    const double bytesPerSecond = static_cast<double>(kSampleRate) * kChannels * 2;
    std::vector<double> offsetsMs;
    std::vector<Report> positions;
    {
        std::lock_guard lock(observed.mutex);
        positions = observed.positions;
    }
    for (size_t index = 1; index < clickOffsets.size(); ++index) {
        // Click k is the k-th click: the device plays silence whenever no sound is decoded in
        // time, so places in the recording say nothing about the stream's seconds.
        const auto k = static_cast<int64_t>(index);
        const int64_t mark = k * 1000000;
        const Report* based = nullptr;
        for (const Report& report : positions) {
            if (report.pts >= mark && report.pts < mark + 40000) {
                based = &report;
            }
        }
        const double clickAt =
            PlayedAt(growth, clickOffsets[index], bytesPerSecond, int64_t{1024} * kChannels * 2);
        if (based == nullptr || clickAt < 0.0) {
            continue;
        }
        const double shownAt = based->wall - static_cast<double>(based->pts - mark) / 1e6;
        offsetsMs.push_back((shownAt - clickAt) * 1000.0);
    }
    if (offsetsMs.empty()) {
        int loudest = 0;
        for (const int16_t sample : samples) {
            loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
        }
        std::fprintf(stderr,
                     "no marks found (%zu clicks, %zu position reports, %zu sound bytes with "
                     "loudest sample %d, %zu file sizes seen); the sound is kept in %s\n",
                     clickOffsets.size(), positions.size(), samples.size() * 2, loudest,
                     growth.size(), soundFile.c_str());
        return 1;
    }
    fs::remove(soundFile);
    double sum = 0.0;
    double worst = 0.0;
    for (const double offset : offsetsMs) {
        sum += offset;
        worst = std::max(worst, std::fabs(offset));
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("playback of %.0f s took %.1f s (load average %.1f); %zu clicks heard (60 "
                "expected), %zu marks matched (picture minus sound, ms):\n",
                kDurationSeconds, playedSeconds, load[0], clickOffsets.size(), offsetsMs.size());
    std::string list;
    for (const double offset : offsetsMs) {
        char text[16];
        std::snprintf(text, sizeof(text), " %.0f", offset);
        list += text;
    }
    std::printf("  %s\n", list.c_str());
    const double mean = sum / static_cast<double>(offsetsMs.size());
    std::printf("  %-44s %9.2f ms\n", "mark offset, mean (picture - sound)", mean);
    PrintFigure("mark offset, |mean|", std::fabs(mean), "ms", kSyncTargetMs, true);
    PrintFigure("mark offset, worst |picture - sound|", worst, "ms", kSyncTargetMs, true);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return 0;
}

// Decodes every packet of the file with the player's decoder settings, converting the sound to
// 16-bit like the player does, as fast as it goes.
double PlainDecodeCpu(const fs::path& source) {
    const double before = CpuSeconds();
    AVFormatContext* raw = nullptr;
    avformat_open_input(&raw, source.c_str(), nullptr, nullptr);
    talvoro::InputFormatPtr input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    std::vector<talvoro::CodecContextPtr> decoders(input->nb_streams);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(input->streams[i]->codecpar->codec_id);
        decoders[i].reset(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(decoders[i].get(), input->streams[i]->codecpar);
        decoders[i]->thread_count = 1;
        avcodec_open2(decoders[i].get(), codec, nullptr);
    }
    talvoro::SwrContextPtr resampler;
    std::vector<uint8_t> sound;
    talvoro::PacketPtr packet = talvoro::MakePacket();
    talvoro::FramePtr frame = talvoro::MakeFrame();
    auto drain = [&](AVCodecContext* decoder) {
        while (avcodec_receive_frame(decoder, frame.get()) == 0) {
            if (decoder->codec_type == AVMEDIA_TYPE_AUDIO) {
                if (!resampler) {
                    AVChannelLayout stereo{};
                    av_channel_layout_default(&stereo, kChannels);
                    SwrContext* context = nullptr;
                    swr_alloc_set_opts2(
                        &context, &stereo, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                    resampler.reset(context);
                    swr_init(resampler.get());
                }
                sound.resize(static_cast<size_t>(frame->nb_samples) * 4 + 4096);
                uint8_t* out = sound.data();
                swr_convert(resampler.get(), &out, frame->nb_samples + 1024,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        AVCodecContext* decoder = decoders[packet->stream_index].get();
        if (decoder != nullptr && avcodec_is_open(decoder)) {
            avcodec_send_packet(decoder, packet.get());
            drain(decoder);
        }
        av_packet_unref(packet.get());
    }
    for (auto& decoder : decoders) {
        if (decoder && avcodec_is_open(decoder.get())) {
            avcodec_send_packet(decoder.get(), nullptr);
            drain(decoder.get());
        }
    }
    return CpuSeconds() - before;
}

int MeasureSeeks(const fs::path& source) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TMediaPlayer player;
    Observed observed;
    observed.Attach(player);
    if (!player.Open(source.string(), 0, false)) {
        std::fprintf(stderr, "cannot play: %s\n", player.LastErrMsg().c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);
    const double targetsSeconds[] = {30.3, 10.5, 45.7, 20.1, 55.2, 5.9, 38.4, 14.8};
    std::vector<double> timesMs;
    for (const double targetSeconds : targetsSeconds) {
        const int64_t target = static_cast<int64_t>(targetSeconds * 1e6);
        size_t seen = 0;
        {
            std::lock_guard lock(observed.mutex);
            seen = observed.positions.size();
        }
        const double asked = Now();
        player.Seek(0, false, target);
        double answered = -1.0;
        while (Now() - asked < 5.0 && answered < 0.0) {
            talvoro::WaitForPendingMessages(1ms);
            std::lock_guard lock(observed.mutex);
            for (size_t i = seen; i < observed.positions.size(); ++i) {
                if (std::llabs(observed.positions[i].pts - target) < 2'500'000) {
                    answered = observed.positions[i].wall;
                    break;
                }
            }
        }
        if (answered < 0.0) {
            std::fprintf(stderr, "no picture after the seek to %.1f s\n", targetSeconds);
            return 1;
        }
        timesMs.push_back((answered - asked) * 1000.0);
        std::this_thread::sleep_for(700ms);
    }
    player.Stop(true);
    double sum = 0.0;
    double worst = 0.0;
    for (const double time : timesMs) {
        sum += time;
        worst = std::max(worst, time);
    }
    std::printf("seeks (Seek to the first picture of the new place, 2 s GOP), ms:");
    for (const double time : timesMs) {
        std::printf(" %.0f", time);
    }
    std::printf("\n");
    PrintFigure("seek to first new picture, mean", sum / timesMs.size(), "ms", kSeekTargetMs, true);
    PrintFigure("seek to first new picture, worst", worst, "ms", kSeekTargetMs, true);
    return 0;
}

} // namespace

// talvoro_player_bench [--size WxH] [SOURCE_FOLDER]: the size is 1920x1080 unless given (a
// smaller picture shows the synchronisation where the machine cannot decode 1080p in time).
int main(int argc, char** argv) {
    fs::path folder = TALVORO_BENCH_SOURCE_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &gWidth, &gHeight) != 2 || gWidth < 16 ||
                gHeight < 16) {
                std::fprintf(stderr, "--size needs WxH, e.g. 640x360\n");
                return 2;
            }
        } else {
            folder = argument;
        }
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    talvoro::CurrentMainThreadDispatcher();
    talvoro::RegisterPlayerLibraries();
    if (!talvoro::LibraryBinder().LoadLibrarySet(talvoro::PlayerLibrarySet)) {
        std::fprintf(stderr, "%s\n", talvoro::LibraryBinder().LastErrMsg().c_str());
        return 1;
    }
    av_log_set_level(AV_LOG_ERROR);
    fs::path source;
    try {
        source = MakeSource(folder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("source: %s (%dx%d 25 fps H.264, AAC %d Hz stereo, %.0f s, GOP 2 s)\n",
                source.c_str(), gWidth, gHeight, kSampleRate, kDurationSeconds);

    double playbackCpuPerSecond = 0.0;
    if (MeasureSyncAndCpu(source, folder, playbackCpuPerSecond) != 0) {
        return 1;
    }
    const double decodeCpu = PlainDecodeCpu(source);
    const double decodeCpuPerSecond = decodeCpu / kDurationSeconds;
    std::printf("CPU per second of media: playback %.3f s, plain decode %.3f s\n",
                playbackCpuPerSecond, decodeCpuPerSecond);
    PrintFigure("CPU time, playback / plain decode", playbackCpuPerSecond / decodeCpuPerSecond, "x",
                kCpuRatioTarget, true);
    return MeasureSeeks(source);
}
