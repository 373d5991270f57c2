/*
 * Checks how file names are turned into the media library's names and back, and the file I/O that
 * serves the prefixed names. Under a UTF-8 locale every name passes unchanged; under the plain "C"
 * locale, local paths with non-ASCII characters get the prefix, and URLs with a scheme keep their
 * form. The file tests write with OpenOutputIo and CloseLibraryIo, then read back with avio calls.
 * They mux and demux a wav file, let the image2 muxer open its own files, and compare real media
 * opened by plain and prefixed name. They also check that an opened input's io_open reopens only
 * that file; the path helpers come last.
 */
#include "UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <langinfo.h>

#include "LibraryBinder.h"
#include "LibraryHandles.h"
#include "TestEnvironment.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// Switches the process's locale for one test and restores it.
class ScopedLocale {
public:
    // Saves the current locale name first; the copy into a std::string matters because the pointer
    // setlocale returns may be overwritten by the next setlocale call. Candidates are tried in
    // order and the first one the system accepts wins; if none is accepted, the locale stays as it
    // was and IsSet() reports false.
    explicit ScopedLocale(std::initializer_list<const char*> candidates)
        : saved_(std::setlocale(LC_ALL, nullptr)) {
        for (const char* name : candidates) {
            if (std::setlocale(LC_ALL, name) != nullptr) {
                isSet_ = true;
                return;
            }
        }
    }
    // Restores the saved locale even when no candidate was set, which then changes nothing.
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    // Copies are deleted so that only one object restores the saved locale, at its own scope's
    // end.
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool IsSet() const { return isSet_; }

private:
    std::string saved_;
    bool isSet_ = false;
};

// nl_langinfo(CODESET) names the character set of the current LC_CTYPE; both spellings of UTF-8
// are accepted.
bool CodesetIsUtf8() {
    const std::string codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" || codeset == "utf8";
}

// Builds a prefixed library name whatever the locale, so the file tests reach the prefixed I/O
// path without depending on the locale.
std::string UnicodeName(const fs::path& path) {
    return kUnicodeNamePrefix + path.string();
}

// A missing file leaves the stream failed, so the range is empty and the result is an empty
// string.
std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates the file and is closed at the end of the full expression, so the
// bytes are on disk before the next statement runs.
void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct NameCase {
    const char* label;
    std::string name;
    // Expectation for the "C" locale only; under UTF-8 no case is wrapped.
    bool isWrappedUnderAscii; // under a locale whose character set is plain ASCII
};

// Built once on first use. Plain ASCII and the empty name are never wrapped; local paths with
// non-ASCII characters are, including "C:/..." whose one-letter part before the colon does not
// count as a scheme; http, rtp and https URLs keep their form even with non-ASCII characters.
const std::vector<NameCase>& NameCases() {
    static const std::vector<NameCase> cases = {
        {"ascii", "/home/user/Videos/clip 01.mp4", false},
        {"chinese", "/home/用户/视频/测试视频.mp4", true},
        {"mixed", "/tmp/holiday 假期 2010.avi", true},
        {"latin", "/tmp/café.mp4", true},
        {"drive-like scheme", "C:/视频/a.mp4", true},
        {"http", "http://example.com/视频.mp4", false},
        {"rtp", "rtp://239.0.0.1:5004/频道", false},
        {"library protocol", "https://example.com/视频.mp4", false},
        {"empty", "", false},
    };
    return cases;
}

TEST(UnicodeNameTest, Utf8LocalePassesEveryNameUnchanged) {
    ScopedLocale locale{"C.UTF-8", "C.utf8", "en_US.UTF-8"};
    if (!locale.IsSet()) {
        // Some systems have no UTF-8 locale installed; the test is skipped there rather than
        // failed.
        GTEST_SKIP() << "no UTF-8 locale installed";
    }
    for (const NameCase& c : NameCases()) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(NeedsUnicodeName(c.name));
        EXPECT_EQ(ToLibraryName(c.name), c.name);
        // The round trip must return the name byte for byte.
        EXPECT_EQ(FromLibraryName(ToLibraryName(c.name)), c.name);
    }
}

TEST(UnicodeNameTest, AsciiLocaleWrapsNamesOutsideItsCharacterSet) {
    ScopedLocale locale{"C"};
    ASSERT_TRUE(locale.IsSet());
    // Some systems give "C" a UTF-8 character set; the wrapping expectations below would not hold
    // there, so the test stops early.
    ASSERT_FALSE(CodesetIsUtf8()) << nl_langinfo(CODESET);
    for (const NameCase& c : NameCases()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(NeedsUnicodeName(c.name), c.isWrappedUnderAscii);
        const std::string libraryName = ToLibraryName(c.name);
        EXPECT_EQ(libraryName, c.isWrappedUnderAscii ? "unicode:utf8:" + c.name : c.name);
        EXPECT_EQ(FromLibraryName(libraryName), c.name);
    }
    // A name that is already in the library's form is not wrapped a second time.
    const std::string wrapped = "unicode:utf8:/tmp/视频.mp4";
    EXPECT_EQ(ToLibraryName(wrapped), wrapped);
}

// The prefix alone is not a prefixed name and comes back unchanged. Only a leading prefix counts,
// colons after it stay in the file name, and a prefix with another encoding is not recognized.
TEST(UnicodeNameTest, PrefixNeedsAtLeastOneCharacterAfterIt) {
    struct PrefixCase {
        std::string text;
        bool hasPrefix;
        std::string fileName;
    };
    const PrefixCase cases[] = {
        {"unicode:utf8:", false, "unicode:utf8:"},
        {"unicode:utf8:a", true, "a"},
        {"unicode:utf8:/tmp/测试:片段.mp4", true, "/tmp/测试:片段.mp4"},
        {"unicode:utf16:/tmp/a", false, "unicode:utf16:/tmp/a"},
        {"/tmp/unicode:utf8:a", false, "/tmp/unicode:utf8:a"},
    };
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HasUnicodeNamePrefix(c.text), c.hasPrefix);
        EXPECT_EQ(FromLibraryName(c.text), c.fileName);
    }
}

// One shared result buffer would hand threads each other's names.
TEST(UnicodeNameTest, ConcurrentConversionsKeepTheirOwnNames) {
    // The "C" locale makes the wide names wrapped and the plain ones not, so both kinds of result
    // are checked in each round.
    ScopedLocale locale{"C"};
    ASSERT_TRUE(locale.IsSet());
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<int> wrongNames{0};
    std::vector<std::thread> threads;
    // Each name holds its thread and round number; a result taken from another thread's conversion
    // would differ. 4 threads × 300 rounds give 1200 checked rounds.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrongNames] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string wide =
                    "/tmp/线程" + std::to_string(t) + "/文件" + std::to_string(round) + ".mp4";
                const std::string plain = "/tmp/thread" + std::to_string(t) + ".mp4";
                if (ToLibraryName(wide) != "unicode:utf8:" + wide ||
                    FromLibraryName(ToLibraryName(wide)) != wide || ToLibraryName(plain) != plain) {
                    // Mismatches are counted in an atomic and checked once, after every thread is
                    // joined.
                    ++wrongNames;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongNames.load(), 0);
}

TEST(UnicodeFileIoTest, SeeksReadsAndQueriesSize) {
    ScopedTempDir dir;
    const std::string name = UnicodeName(dir / "数据.bin");
    std::string pattern(100000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) {
        // The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256
        // is (1792 + 1) & 0xFF = 1, so a read from a wrong offset does not match.
        pattern[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }

    AVIOContext* raw = nullptr;
    ASSERT_EQ(OpenOutputIo(&raw, name, AVIO_FLAG_WRITE), 0);
    ASSERT_TRUE(IsUnicodeIo(raw));
    avio_write(raw, reinterpret_cast<const unsigned char*>(pattern.data()),
               static_cast<int>(pattern.size()));
    ASSERT_EQ(CloseLibraryIo(&raw), 0);
    // Closing also clears the caller's pointer.
    EXPECT_EQ(raw, nullptr);
    ASSERT_EQ(ReadFileBytes(dir / "数据.bin"), pattern);

    ASSERT_EQ(OpenOutputIo(&raw, name, AVIO_FLAG_READ), 0);
    LibraryIoPtr input(raw);
    EXPECT_EQ(avio_size(input.get()), static_cast<int64_t>(pattern.size()));
    ASSERT_EQ(avio_seek(input.get(), 70000, SEEK_SET), 70000);
    std::string slice(1000, '\0');
    ASSERT_EQ(avio_read(input.get(), reinterpret_cast<unsigned char*>(slice.data()), 1000), 1000);
    EXPECT_EQ(slice, pattern.substr(70000, 1000));
    // Only 4 bytes remain after this seek, so the 16-byte read below returns 4 and the next one
    // reports end of file.
    ASSERT_EQ(avio_seek(input.get(), static_cast<int64_t>(pattern.size()) - 4, SEEK_SET),
              static_cast<int64_t>(pattern.size()) - 4);
    unsigned char tail[16];
    EXPECT_EQ(avio_read(input.get(), tail, sizeof tail), 4);
    EXPECT_EQ(avio_read(input.get(), tail, sizeof tail), AVERROR_EOF);
    EXPECT_TRUE(avio_feof(input.get()));

    // Origins avio_seek does not pass on, asked of the file directly (last: this moves the file
    // position behind the context's back).
    EXPECT_EQ(input->seek(input->opaque, -10, SEEK_END), static_cast<int64_t>(pattern.size()) - 10);
    EXPECT_EQ(input->seek(input->opaque, 0, AVSEEK_SIZE | AVSEEK_FORCE),
              static_cast<int64_t>(pattern.size()));
    // 7 is none of the origins above, so the file's seek reports EINVAL instead of moving.
    EXPECT_EQ(input->seek(input->opaque, 0, 7), AVERROR(EINVAL));
}

TEST(UnicodeFileIoTest, WritingReplacesAnExistingFile) {
    // Both write-only and read-write opens truncate: the 5000-byte file ends up 10 bytes long.
    for (const int flags : {AVIO_FLAG_WRITE, AVIO_FLAG_READ_WRITE}) {
        SCOPED_TRACE(flags);
        ScopedTempDir dir;
        const fs::path path = dir / "旧文件.dat";
        WriteFileBytes(path, std::string(5000, 'x'));
        AVIOContext* raw = nullptr;
        ASSERT_EQ(OpenOutputIo(&raw, UnicodeName(path), flags), 0);
        avio_write(raw, reinterpret_cast<const unsigned char*>("0123456789"), 10);
        ASSERT_EQ(CloseLibraryIo(&raw), 0);
        EXPECT_EQ(ReadFileBytes(path), "0123456789");
        EXPECT_EQ(FileSizeOf(path.string()), 10);
    }
}

TEST(UnicodeFileIoTest, MissingFilesReportNoSuchFile) {
    ScopedTempDir dir;
    const std::string missing = UnicodeName(dir / "没有.wav");
    const std::string inMissingFolder = UnicodeName(dir / "没有目录" / "新.wav");

    AVFormatContext* input = nullptr;
    EXPECT_EQ(OpenInputFile(&input, missing, nullptr, nullptr), AVERROR(ENOENT));
    EXPECT_EQ(input, nullptr);
    // A context prepared by the caller is freed as avformat_open_input frees it.
    input = avformat_alloc_context();
    EXPECT_EQ(OpenInputFile(&input, missing, nullptr, nullptr), AVERROR(ENOENT));
    EXPECT_EQ(input, nullptr);
    // The prefix with nothing after it is not a prefixed name, and this name still reports ENOENT.
    EXPECT_EQ(OpenInputFile(&input, "unicode:utf8:", nullptr, nullptr), AVERROR(ENOENT));

    AVIOContext* io = nullptr;
    EXPECT_EQ(OpenOutputIo(&io, missing, AVIO_FLAG_READ), AVERROR(ENOENT));
    EXPECT_EQ(io, nullptr);
    // A write into a folder that does not exist fails without creating the folder.
    EXPECT_EQ(OpenOutputIo(&io, inMissingFolder, AVIO_FLAG_WRITE), AVERROR(ENOENT));
    // The failed read-only open did not create the file.
    EXPECT_FALSE(fs::exists(dir / "没有.wav"));
}

// 16-bit mono PCM through the wav muxer, which seeks back to fill in its chunk sizes.
std::string WriteWav(const std::string& libraryName, int packets, int samplesPerPacket) {
    // Collects the payload bytes given to the muxer; it stays empty if the context cannot be
    // allocated.
    std::string written;
    LibraryIoPtr io; // outlives the context's last write
    AVFormatContext* raw = nullptr;
    // The muxer is chosen by the name "wav"; the file name is only passed along.
    EXPECT_GE(avformat_alloc_output_context2(&raw, nullptr, "wav", libraryName.c_str()), 0);
    OutputFormatPtr output(raw);
    if (!output) {
        return written;
    }
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    stream->time_base = AVRational{1, 8000};
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_S16LE;
    parameters->sample_rate = 8000;
    av_channel_layout_default(&parameters->ch_layout, 1);
    parameters->bits_per_coded_sample = 16;
    // Mono 16-bit samples: 2 bytes per sample and 8000 × 16 = 128000 bits per second.
    parameters->block_align = 2;
    parameters->bit_rate = 8000 * 16;

    // Opens the file for the context; io takes ownership of what is opened.
    EXPECT_EQ(OpenOutputFile(output.get(), libraryName, io), 0);
    EXPECT_TRUE(IsUnicodeIo(io.get()));
    EXPECT_EQ(avformat_write_header(output.get(), nullptr), 0);
    PacketPtr packet = MakePacket();
    for (int i = 0; i < packets; ++i) {
        // 2 bytes per sample: 800 samples make a 1600-byte packet, and 10 of them make the 16000
        // bytes the round-trip test expects.
        EXPECT_EQ(av_new_packet(packet.get(), samplesPerPacket * 2), 0);
        for (int b = 0; b < packet->size; ++b) {
            packet->data[b] = static_cast<uint8_t>((i * 31 + b * 3) & 0xFF);
        }
        written.append(reinterpret_cast<const char*>(packet->data), packet->size);
        // The time base is 1/8000, so timestamps count samples: packet 3 of 800 samples starts at
        // 2400.
        packet->pts = packet->dts = static_cast<int64_t>(i) * samplesPerPacket;
        packet->duration = samplesPerPacket;
        packet->stream_index = 0;
        EXPECT_EQ(av_write_frame(output.get(), packet.get()), 0);
        av_packet_unref(packet.get());
    }
    EXPECT_EQ(av_write_trailer(output.get()), 0);
    // The context is taken out of io and cleared from the format context before closing, so the
    // later freeing of the format context finds no pointer to the closed I/O context.
    AVIOContext* file = io.release();
    output->pb = nullptr;
    EXPECT_EQ(CloseLibraryIo(&file), 0);
    return written;
}

TEST(UnicodeFileIoTest, MuxerAndDemuxerRoundTripThroughUnicodeName) {
    ScopedTempDir dir;
    const fs::path path = dir / "声音 测试.wav";
    const std::string name = UnicodeName(path);
    const std::string samples = WriteWav(name, 10, 800);
    ASSERT_EQ(samples.size(), 16000u);

    // The RIFF size in the header was patched by a seek back: it matches the file on disk.
    const std::string onDisk = ReadFileBytes(path);
    ASSERT_GT(onDisk.size(), samples.size());
    ASSERT_EQ(onDisk.substr(0, 4), "RIFF");
    uint32_t riffSize = 0;
    // Reads the little-endian size field as it sits in memory; the RIFF size leaves out the 8
    // bytes of "RIFF" and the field itself.
    std::memcpy(&riffSize, onDisk.data() + 4, 4);
    EXPECT_EQ(riffSize, onDisk.size() - 8);

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(OpenInputFile(&raw, name, nullptr, nullptr), 0);
    InputFilePtr input(raw);
    // The demuxer keeps the prefixed name as its url; stripping it gives the path on disk.
    EXPECT_EQ(FromLibraryName(input->url), path.string());
    EXPECT_STREQ(input->iformat->name, "wav");
    {
        // The guard is held only for the stream probe and released before packets are read.
        CodecLockGuard codecLock;
        ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    }
    ASSERT_EQ(input->nb_streams, 1u);
    EXPECT_EQ(input->streams[0]->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(input->streams[0]->codecpar->sample_rate, 8000);

    std::string readBack;
    PacketPtr packet = MakePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        readBack.append(reinterpret_cast<const char*>(packet->data), packet->size);
        av_packet_unref(packet.get());
    }
    EXPECT_EQ(readBack, samples);

    // Seeking the demuxer goes through the same file.
    ASSERT_GE(av_seek_frame(input.get(), 0, 4000, AVSEEK_FLAG_BACKWARD), 0);
    ASSERT_GE(av_read_frame(input.get(), packet.get()), 0);
    // With 2 bytes per sample and payload bytes collected from offset 0, a packet at pts 4000
    // holds the bytes from offset 8000.
    const int64_t offset = packet->pts * 2;
    ASSERT_GE(offset, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet->data), packet->size),
              samples.substr(static_cast<size_t>(offset), static_cast<size_t>(packet->size)));
}

// The image sequence muxer opens one file per picture itself.
TEST(UnicodeFileIoTest, FilesTheMuxerOpensItselfAreServed) {
    ScopedTempDir dir;
    // The %02d pattern is expanded by the muxer, one file per picture.
    const std::string pattern = UnicodeName(dir / "帧%02d.raw");
    LibraryIoPtr io;
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&raw, nullptr, "image2", pattern.c_str()), 0);
    OutputFormatPtr output(raw);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    stream->time_base = AVRational{1, 25};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    stream->codecpar->width = 4;
    stream->codecpar->height = 4;
    stream->codecpar->format = AV_PIX_FMT_GRAY8;
    ASSERT_EQ(OpenOutputFile(output.get(), pattern, io), 0);
    // The image2 muxer opens its files itself, so no I/O context is opened for the output.
    EXPECT_EQ(io, nullptr);
    ASSERT_EQ(avformat_write_header(output.get(), nullptr), 0);
    PacketPtr packet = MakePacket();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(av_new_packet(packet.get(), 16), 0);
        std::memset(packet->data, 'a' + i, 16);
        packet->pts = packet->dts = i;
        packet->stream_index = 0;
        ASSERT_EQ(av_write_frame(output.get(), packet.get()), 0);
        av_packet_unref(packet.get());
    }
    ASSERT_EQ(av_write_trailer(output.get()), 0);
    for (int i = 0; i < 3; ++i) {
        // Numbering starts at 1: the three 4×4 gray pictures go to 帧01.raw to 帧03.raw, 16 bytes
        // each of 'a', 'b' and 'c'.
        const std::string frameName = "帧0" + std::to_string(i + 1) + ".raw";
        SCOPED_TRACE(frameName);
        EXPECT_EQ(ReadFileBytes(dir / frameName), std::string(16, static_cast<char>('a' + i)));
    }
}

struct MediaSummary {
    unsigned streamCount = 0;
    int64_t durationUs = 0;
    std::vector<AVCodecID> codecs;
    int packetCount = 0;
};

// Opens, probes and reads every packet of every stream; if the open fails, the failure is recorded
// and an empty summary comes back.
MediaSummary Summarize(const std::string& libraryName) {
    MediaSummary summary;
    AVFormatContext* raw = nullptr;
    const int error = OpenInputFile(&raw, libraryName, nullptr, nullptr);
    EXPECT_EQ(error, 0) << libraryName;
    if (error < 0) {
        return summary;
    }
    InputFilePtr input(raw);
    {
        CodecLockGuard codecLock;
        EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    }
    summary.streamCount = input->nb_streams;
    summary.durationUs = input->duration;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        summary.codecs.push_back(input->streams[i]->codecpar->codec_id);
    }
    PacketPtr packet = MakePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ++summary.packetCount;
        av_packet_unref(packet.get());
    }
    return summary;
}

TEST(UnicodeFileIoTest, RealMediaOpensThroughItsUnicodeName) {
    const fs::path source = testing::SharedMedia("prog_8s.mp4");
    TALVORO_REQUIRE_SHARED_MEDIA(source);
    ScopedTempDir dir;
    const fs::path copy = dir / "测试视频.mp4";
    fs::copy_file(source, copy);

    // Under "C" the copied Chinese name needs wrapping, so ToLibraryName must give a prefixed
    // name.
    ScopedLocale locale{"C"};
    ASSERT_TRUE(locale.IsSet());
    const std::string libraryName = ToLibraryName(copy.string());
    ASSERT_TRUE(HasUnicodeNamePrefix(libraryName));

    // The source opened by its plain name is the reference; both opens must see the same streams,
    // duration, codecs and packets.
    const MediaSummary plain = Summarize(source.string());
    const MediaSummary unicode = Summarize(libraryName);
    ASSERT_GT(plain.streamCount, 0u);
    EXPECT_EQ(unicode.streamCount, plain.streamCount);
    EXPECT_EQ(unicode.durationUs, plain.durationUs);
    EXPECT_EQ(unicode.codecs, plain.codecs);
    EXPECT_EQ(unicode.packetCount, plain.packetCount);
    EXPECT_GT(unicode.packetCount, 0);
}

TEST(UnicodeFileIoTest, AnOpenedInputMayReopenOnlyItself) {
    const fs::path source = testing::SharedMedia("prog_8s.mp4");
    TALVORO_REQUIRE_SHARED_MEDIA(source);
    ScopedTempDir dir;
    const fs::path input = dir / "input.mp4";
    fs::copy_file(source, input);
    // A second copy with identical content must still be refused, so the check goes by file
    // identity, not content.
    const fs::path other = dir / "other.mp4";
    fs::copy_file(source, other);
    // The prefixed link name resolves to the input itself and is accepted.
    fs::create_symlink(input, dir / "link.mp4");

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(OpenInputFile(&raw, input.string(), nullptr, nullptr), 0);
    InputFilePtr opened(raw);
    struct Case {
        std::string url;
        bool isOpened;
    };
    // Whatever a demuxer names inside the file, in any spelling, only the file itself opens.
    const Case cases[] = {
        {input.string(), true},
        {"file:" + input.string(), true},
        {std::string(kUnicodeNamePrefix) + (dir / "link.mp4").string(), true},
        {other.string(), false},
        {std::string(kUnicodeNamePrefix) + other.string(), false},
        {"file:" + other.string(), false},
        {"/etc/hostname", false},
        {"http://127.0.0.1:9/x.ts", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        AVIOContext* nested = nullptr;
        const int result =
            opened->io_open(opened.get(), &nested, c.url.c_str(), AVIO_FLAG_READ, nullptr);
        EXPECT_EQ(result >= 0, c.isOpened) << result;
        if (nested != nullptr) {
            EXPECT_EQ(avio_r8(nested), 0) << "an MP4 starts with the size of its first box";
            opened->io_close2(opened.get(), nested);
        }
    }
    // Writing is never granted, not even to the file itself.
    AVIOContext* writer = nullptr;
    // A write open is refused even for the opened file and leaves the output pointer null.
    EXPECT_LT(
        opened->io_open(opened.get(), &writer, input.string().c_str(), AVIO_FLAG_WRITE, nullptr),
        0);
    EXPECT_EQ(writer, nullptr);
}

TEST(UnicodeFileIoTest, SharedChineseNamedFileOpens) {
    const fs::path file = testing::SharedMedia("测试视频.mp4");
    TALVORO_REQUIRE_SHARED_MEDIA(file);
    // Skipped when the shared file is absent.
    const MediaSummary summary = Summarize(UnicodeName(file));
    EXPECT_GT(summary.streamCount, 0u);
    EXPECT_GT(summary.packetCount, 0);
}

TEST(PathHelperTest, SplitsFolderAndFileName) {
    struct PathCase {
        std::string name;
        std::string folder;
        std::string fileName;
    };
    const PathCase cases[] = {
        {"/home/user/视频/clip.mp4", "/home/user/视频/", "clip.mp4"},
        {"clip.mp4", "", "clip.mp4"},
        {"/home/user/", "/home/user/", ""},
        {"/", "/", ""},
        {"", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder keeps its trailing separator, so folder plus file name gives back the
        // original name, the empty one included.
        EXPECT_EQ(PathFolder(c.name), c.folder);
        EXPECT_EQ(PathFileName(c.name), c.fileName);
        EXPECT_EQ(PathFolder(c.name) + PathFileName(c.name), c.name);
    }
    // The separator is added only when it is missing.
    EXPECT_EQ(AddPathSeparator("/opt/talvoro"), "/opt/talvoro/");
    EXPECT_EQ(AddPathSeparator("/opt/talvoro/"), "/opt/talvoro/");
}

TEST(PathHelperTest, ProgramFolderHoldsTheRunningProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // /proc/self/exe links to the running program on Linux; its file name must exist in the
    // returned folder.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_TRUE(IsExistingFile(folder + program.filename().string()));
}

TEST(PathHelperTest, ExistingFilesAndTheirSizes) {
    ScopedTempDir dir;
    const fs::path file = dir / "文件.txt";
    WriteFileBytes(file, "12345");
    EXPECT_TRUE(IsExistingFile(file.string()));
    EXPECT_EQ(FileSizeOf(file.string()), 5);
    // A directory is not an existing file, and its size is -1, as for a missing name.
    EXPECT_FALSE(IsExistingFile(dir.path().string()));
    EXPECT_EQ(FileSizeOf(dir.path().string()), -1);
    EXPECT_FALSE(IsExistingFile((dir / "没有").string()));
    EXPECT_EQ(FileSizeOf((dir / "没有").string()), -1);
}

} // namespace
} // namespace talvoro
