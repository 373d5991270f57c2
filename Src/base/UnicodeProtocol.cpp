/*
 * Maps file names between the program and the media libraries, and does local file I/O itself
 * through custom I/O contexts. A name whose text would not survive the locale's character set gets
 * kUnicodeNamePrefix. Such files and plain local inputs are opened with open(2) and wrapped by
 * WrapDescriptorIo, whose callbacks work on the UnicodeFile behind each context.
 * InstallNestedOpeners swaps a format context's default io_open and io_close2 for OpenNested and
 * CloseNested, which confine our files and chain to the defaults otherwise. Contexts made here
 * must be closed through CloseLibraryIo, which releases the descriptor and the UnicodeFile.
 */
#include "UnicodeProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/mem.h>
}

namespace talvoro {

namespace {

constexpr std::string_view kPrefix = kUnicodeNamePrefix;
constexpr std::string_view kUnicodeScheme = "unicode:";

// Stream protocols whose names are never wrapped (a scheme is looked up as ":" + scheme + ":").
constexpr std::string_view kUnwrappedProtocols = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";

// The installed library's own protocols (https, file, rtmp...): wrapping such a URL would turn
// it into a local file name that does not exist. Enumerated once; the list never changes.
const std::string& LibraryProtocols() {
    // Each name gets a ':' on both sides, so a search for ":http:" cannot match inside ":https:".
    // Input (0) and output (1) protocols are both listed; a duplicate does not matter to find.
    static const std::string protocols = [] {
        std::string list = ":";
        for (int isOutput = 0; isOutput <= 1; ++isOutput) {
            void* iterator = nullptr;
            while (const char* protocol = avio_enum_protocols(&iterator, isOutput)) {
                list.append(protocol).append(":");
            }
        }
        return list;
    }();
    return protocols;
}

bool IsStreamProtocol(std::string_view scheme) {
    // Wrapping the scheme in colons means "rt" does not match inside ":rtp:".
    const std::string key = ":" + std::string(scheme) + ":";
    return kUnwrappedProtocols.find(key) != std::string_view::npos ||
           LibraryProtocols().find(key) != std::string::npos;
}

bool IsUnicodeScheme(std::string_view name) {
    return name.starts_with(kUnicodeScheme);
}

bool LocaleIsUtf8() {
    // nl_langinfo reports the character set of the current LC_CTYPE; both spellings are accepted,
    // in any case.
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

class CharsetConverter {
public:
    // iconv_open returns (iconv_t)-1 on failure, which is what IsOpen tests; callers check IsOpen
    // before they convert.
    CharsetConverter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~CharsetConverter() {
        if (IsOpen()) {
            iconv_close(handle_);
        }
    }
    CharsetConverter(const CharsetConverter&) = delete;
    CharsetConverter& operator=(const CharsetConverter&) = delete;

    bool IsOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // The converted text, or nothing when a character has no counterpart.
    std::optional<std::string> Convert(const std::string& text) {
        // Starts with four output bytes per input byte plus slack; on E2BIG the buffer doubles and
        // the whole text is converted again from the start.
        std::string output(text.size() * 4 + 16, '\0');
        for (;;) {
            // Resets the shift state, so a restart after E2BIG does not carry state from the
            // failed attempt.
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
            char* in = const_cast<char*>(text.data());
            size_t inLeft = text.size();
            char* out = output.data();
            size_t outLeft = output.size();
            size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
            if (result != static_cast<size_t>(-1)) {
                // The call with null input writes any closing shift sequence that a stateful
                // character set needs.
                result = iconv(handle_, nullptr, nullptr, &out, &outLeft);
            }
            if (result != static_cast<size_t>(-1)) {
                output.resize(output.size() - outLeft);
                return output;
            }
            // EILSEQ (no counterpart) or EINVAL (an incomplete sequence) means the text cannot be
            // converted.
            if (errno != E2BIG) {
                return std::nullopt;
            }
            output.resize(output.size() * 2);
        }
    }

private:
    iconv_t handle_;
};

// True when the text does not survive the trip to the locale's character set and back.
bool IsDamagedByLocaleCharset(const std::string& name) {
    // In a UTF-8 locale, every name passes unchanged.
    if (LocaleIsUtf8()) {
        return false;
    }
    const char* codeset = nl_langinfo(CODESET);
    CharsetConverter toLocale(codeset, "UTF-8");
    CharsetConverter fromLocale("UTF-8", codeset);
    if (!toLocale.IsOpen() || !fromLocale.IsOpen()) {
        // An unknown character set: only plain ASCII is sure to survive.
        for (const unsigned char byte : name) {
            if (byte >= 0x80) {
                return true;
            }
        }
        return false;
    }
    const std::optional<std::string> localText = toLocale.Convert(name);
    if (!localText) {
        return true;
    }
    const std::optional<std::string> back = fromLocale.Convert(*localText);
    // A name counts as damaged when it fails either way or comes back different from what went in.
    return !back || *back != name;
}

// --- File I/O behind "unicode:" names ----------------------------------------------------

constexpr int kIoBufferBytes = 32768;

// The opaque of every context WrapDescriptorIo makes; created there and deleted in CloseLibraryIo.
// OpenLocalInput reads isNestedRefused to report kErrorRefersToOtherFiles instead of the library's
// error.
struct UnicodeFile {
    int fd = -1;
    // A nested open of another file was refused for this file's context.
    bool isNestedRefused = false;
};

constexpr std::string_view kFileScheme = "file:";

// Demuxers that open files or addresses named inside what they read.
constexpr std::string_view kReferringDemuxers[] = {
    "hls", "dash", "concat", "sdp", "rtsp", "rtp", "imf", "vobsub", "avisynth", "vapoursynth",
};

// A regular file for reading, opened without waiting (a named pipe would block the open).
// A descriptor, or a negative AVERROR code.
int OpenRegularFileForReading(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting. fstat then refuses
    // anything that is not a regular file, and blocking mode is restored for reads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return AVERROR(errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return kErrorNotRegularFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// Compares what the two descriptors actually opened, so another spelling or a hard link of the
// same file matches.
bool IsSameOpenFile(int first, int second) {
    struct stat a {};
    struct stat b {};
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

struct OpenMode {
    int avioFlags;
    int openFlags;
};

// Read-write and write opens create the file or empty an existing one; plain reads need it.
// The first entry whose bits are all present wins, so read-write comes before write.
constexpr OpenMode kOpenModes[] = {
    {AVIO_FLAG_READ_WRITE, O_RDWR | O_CREAT | O_TRUNC},
    {AVIO_FLAG_WRITE, O_WRONLY | O_CREAT | O_TRUNC},
    {0, O_RDONLY},
};

// Example: for AVIO_FLAG_WRITE alone, the read-write entry lacks the read bit, so the write entry
// gives O_WRONLY | O_CREAT | O_TRUNC. AVIO_FLAG_READ falls to the entry with mask 0, which every
// value matches.
int OpenFlagsFor(int avioFlags) {
    for (const OpenMode& mode : kOpenModes) {
        if ((avioFlags & mode.avioFlags) == mode.avioFlags) {
            return mode.openFlags;
        }
    }
    return O_RDONLY;
}

// read returning 0 becomes AVERROR_EOF, since a 0 return is not how end of file is reported to the
// library; EINTR is retried.
int ReadUnicodeFile(void* opaque, uint8_t* buffer, int size) {
    const int fd = static_cast<UnicodeFile*>(opaque)->fd;
    for (;;) {
        const ssize_t count = ::read(fd, buffer, static_cast<size_t>(size));
        if (count > 0) {
            return static_cast<int>(count);
        }
        if (count == 0) {
            return AVERROR_EOF;
        }
        if (errno != EINTR) {
            return AVERROR(errno);
        }
    }
}

// The library does not retry a short write of a custom context, so all of it is written here.
int WriteUnicodeFile(void* opaque, uint8_t* buffer, int size) {
    const int fd = static_cast<UnicodeFile*>(opaque)->fd;
    size_t written = 0;
    // Writes until every byte is out; returning `size` tells the library that nothing is left
    // over.
    while (written < static_cast<size_t>(size)) {
        const ssize_t count = ::write(fd, buffer + written, static_cast<size_t>(size) - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return AVERROR(errno);
        }
        written += static_cast<size_t>(count);
    }
    return size;
}

struct SeekOrigin {
    int libraryWhence;
    int systemWhence;
};

constexpr SeekOrigin kSeekOrigins[] = {
    {SEEK_SET, SEEK_SET},
    {SEEK_CUR, SEEK_CUR},
    {SEEK_END, SEEK_END},
};

int64_t SeekUnicodeFile(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<UnicodeFile*>(opaque)->fd;
    // AVSEEK_FORCE is only a hint and is dropped. AVSEEK_SIZE is answered from fstat without
    // moving the offset.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            return AVERROR(errno);
        }
        return status.st_size;
    }
    // Only the three standard origins are passed to lseek; any other whence gives EINVAL.
    for (const SeekOrigin& origin : kSeekOrigins) {
        if (origin.libraryWhence == whence) {
            const off_t position = ::lseek(fd, static_cast<off_t>(offset), origin.systemWhence);
            return position < 0 ? AVERROR(errno) : static_cast<int64_t>(position);
        }
    }
    return AVERROR(EINVAL);
}

// Takes `fd` over: it is closed with the context, or here when no context can be made.
int WrapDescriptorIo(AVIOContext** pb, int fd, int flags) {
    *pb = nullptr;
    // The UnicodeFile belongs to the context once the context exists; AvBufferPtr frees the buffer
    // if the context cannot be made.
    auto* file = new UnicodeFile{fd};
    AvBufferPtr<unsigned char> buffer(static_cast<unsigned char*>(av_malloc(kIoBufferBytes)));
    const int isWriting = (flags & AVIO_FLAG_WRITE) != 0 ? 1 : 0;
    // Read and seek callbacks are installed for every context, and the write callback only for
    // writing ones. The seek callback is what IsUnicodeIo recognizes.
    AVIOContext* context =
        buffer == nullptr
            ? nullptr
            : avio_alloc_context(buffer.get(), kIoBufferBytes, isWriting, file, ReadUnicodeFile,
                                 isWriting != 0 ? WriteUnicodeFile : nullptr, SeekUnicodeFile);
    // The descriptor was handed over, so it is closed here on failure.
    if (context == nullptr) {
        ::close(fd);
        delete file;
        return AVERROR(ENOMEM);
    }
    // The I/O context owns its buffer now.
    buffer.release();
    *pb = context;
    return 0;
}

int OpenUnicodeIo(AVIOContext** pb, const std::string& name, int flags) {
    *pb = nullptr;
    // A name without kUnicodeNamePrefix is refused with ENOENT. The creation mode matters only
    // when OpenFlagsFor includes O_CREAT.
    if (!HasUnicodeNamePrefix(name)) {
        return AVERROR(ENOENT);
    }
    const std::string path = FromLibraryName(name);
    const int fd = ::open(path.c_str(), OpenFlagsFor(flags) | O_CLOEXEC, 0666);
    if (fd < 0) {
        return AVERROR(errno);
    }
    return WrapDescriptorIo(pb, fd, flags);
}

// --- Nested opens of the format library ---------------------------------------------------

struct LibraryOpeners {
    // Typed from the context's own fields, so they hold exactly the library's function pointer
    // types.
    decltype(AVFormatContext::io_open) open;
    decltype(AVFormatContext::io_close2) close;
};

// The library's defaults, read from a fresh context; ours chain to them for plain names.
const LibraryOpeners& DefaultOpeners() {
    // Read once from a throwaway context and kept as a function-local static. Used both to
    // recognize untouched contexts and to chain plain names.
    static const LibraryOpeners openers = [] {
        AVFormatContext* fresh = avformat_alloc_context();
        LibraryOpeners defaults{fresh->io_open, fresh->io_close2};
        avformat_free_context(fresh);
        return defaults;
    }();
    return openers;
}

int OpenNested(AVFormatContext* ctx, AVIOContext** pb, const char* url, int flags,
               AVDictionary** options) {
    *pb = nullptr;
    // A file opened through our I/O stays inside itself: only that very file may be opened again
    // (a muxer reading its output back, an image demuxer its one picture).
    if (IsUnicodeIo(ctx->pb)) {
        // The parent's descriptor is reached through the UnicodeFile that opaque holds.
        auto* parent = static_cast<UnicodeFile*>(ctx->pb->opaque);
        if (url != nullptr && (flags & AVIO_FLAG_WRITE) == 0) {
            // Write opens are refused outright. A read open succeeds only for the parent file
            // itself, and any other file fails with EPERM, with the refusal noted on the parent.
            const int fd = OpenRegularFileForReading(LocalPathOf(url));
            if (fd >= 0 && IsSameOpenFile(fd, parent->fd)) {
                return WrapDescriptorIo(pb, fd, flags);
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        parent->isNestedRefused = true;
        return AVERROR(EPERM);
    }
    if (url != nullptr && IsUnicodeScheme(url)) {
        // An input read by the library's protocols (a network stream) never reaches local files.
        if (ctx->iformat != nullptr) {
            return AVERROR(EPERM);
        }
        return OpenUnicodeIo(pb, url, flags);
    }
    return DefaultOpeners().open(ctx, pb, url, flags, options);
}

int CloseNested(AVFormatContext* ctx, AVIOContext* pb) {
    if (IsUnicodeIo(pb)) {
        // Our contexts are closed with CloseLibraryIo, since the library's close does not know the
        // UnicodeFile.
        return CloseLibraryIo(&pb);
    }
    return DefaultOpeners().close(ctx, pb);
}

// Leaves openers that a caller installed alone.
void InstallNestedOpeners(AVFormatContext* ctx) {
    const LibraryOpeners& defaults = DefaultOpeners();
    // Only default hooks are replaced. A second call finds ours and changes nothing.
    if (ctx->io_open == defaults.open) {
        ctx->io_open = OpenNested;
    }
    if (ctx->io_close2 == defaults.close) {
        ctx->io_close2 = CloseNested;
    }
}

} // namespace

bool HasUnicodeNamePrefix(const std::string& name) {
    // The prefix must be strictly shorter than the name, so the bare prefix does not count as a
    // prefixed name.
    return name.size() > kPrefix.size() && std::string_view(name).starts_with(kPrefix);
}

bool NeedsUnicodeName(const std::string& name) {
    const size_t colon = name.find(':');
    // Text before the first colon that names a stream protocol means a URL, which is never
    // wrapped.
    if (colon != std::string::npos && IsStreamProtocol(std::string_view(name).substr(0, colon))) {
        return false;
    }
    return IsDamagedByLocaleCharset(name);
}

bool IsLocalFileName(const std::string& name) {
    const size_t colon = name.find(':');
    if (colon == std::string::npos) {
        return true;
    }
    const std::string_view scheme = std::string_view(name).substr(0, colon);
    return scheme == "file" || scheme == "unicode" || !IsStreamProtocol(scheme);
}

std::string ToLibraryName(const std::string& name) {
    if (NeedsUnicodeName(name)) {
        // For a name that does not already begin with the prefix, FromLibraryName undoes this
        // exactly.
        return std::string(kPrefix) + name;
    }
    return name;
}

std::string FromLibraryName(const std::string& libraryName) {
    if (HasUnicodeNamePrefix(libraryName)) {
        return libraryName.substr(kPrefix.size());
    }
    return libraryName;
}

void RegisterUnicodeProtocol() {
    // Builds both once-only tables now, not at the first open.
    DefaultOpeners();
    LibraryProtocols();
}

// Example: "file:/tmp/a.mp4" gives "/tmp/a.mp4", a prefixed name loses its prefix, and anything
// else is returned as it is.
std::string LocalPathOf(const std::string& name) {
    if (HasUnicodeNamePrefix(name)) {
        return FromLibraryName(name);
    }
    if (std::string_view(name).starts_with(kFileScheme)) {
        return name.substr(kFileScheme.size());
    }
    return name;
}

std::string AsLocalFileName(const std::string& name) {
    const size_t colon = name.find(':');
    // Example: "a:b.mp4" becomes "./a:b.mp4", so "a" cannot be read as a protocol; "/x:y",
    // "dir/a:b" and names without a colon stay as they are.
    if (name.empty() || name.front() == '/' || colon == std::string::npos ||
        name.find('/') < colon) {
        return name;
    }
    return "./" + name;
}

bool IsSelfContainedFormat(const AVInputFormat* format) {
    if (format == nullptr || format->name == nullptr) {
        return false;
    }
    // A name may list aliases ("mov,mp4,m4a,3gp,3g2,mj2").
    const std::string_view names = format->name;
    for (const std::string_view referring : kReferringDemuxers) {
        size_t start = 0;
        // Walks the comma-separated aliases, "start <= size" covering the last one; each alias
        // must equal a referring name exactly.
        while (start <= names.size()) {
            const size_t end = std::min(names.find(',', start), names.size());
            if (names.substr(start, end - start) == referring) {
                return false;
            }
            start = end + 1;
        }
    }
    // A demuxer with AVFMT_NOFILE does its own I/O, so it is refused unless its whole name is
    // "image2".
    return (format->flags & AVFMT_NOFILE) == 0 || names == "image2";
}

namespace {

// OpenInputFile for a local file: see the header.
int OpenLocalInput(AVFormatContext** ctx, const std::string& name, const AVInputFormat* format,
                   AVDictionary** options) {
    // Frees the context and nulls the caller's pointer, so every failure leaves *ctx null as
    // avformat_open_input does.
    const auto fail = [ctx](int error) {
        avformat_free_context(*ctx);
        *ctx = nullptr;
        return error;
    };
    if (format != nullptr && !IsSelfContainedFormat(format)) {
        return fail(kErrorRefersToOtherFiles);
    }
    const int fd = OpenRegularFileForReading(LocalPathOf(name));
    if (fd < 0) {
        return fail(fd);
    }
    AVIOContext* io = nullptr;
    if (const int error = WrapDescriptorIo(&io, fd, AVIO_FLAG_READ); error < 0) {
        return fail(error);
    }
    (*ctx)->pb = io;
    (*ctx)->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Once our I/O is attached, a failure must close it too, because the context does not close
    // custom I/O when it is freed.
    const auto failClosing = [&io, &fail](int error) {
        CloseLibraryIo(&io);
        return fail(error);
    };
    av_freep(&(*ctx)->protocol_whitelist);
    (*ctx)->protocol_whitelist = av_strdup("file");
    if ((*ctx)->protocol_whitelist == nullptr) {
        return failClosing(AVERROR(ENOMEM));
    }
    if (format == nullptr) {
        const AVInputFormat* probed = nullptr;
        // Probes through our I/O within the context's probesize, so a demuxer that refers to other
        // files is refused before it opens anything.
        const int error = av_probe_input_buffer2(io, &probed, name.c_str(), *ctx, 0,
                                                 static_cast<unsigned>((*ctx)->format_probesize));
        if (error < 0) {
            return failClosing(error);
        }
        if (!IsSelfContainedFormat(probed)) {
            return failClosing(kErrorRefersToOtherFiles);
        }
        format = probed;
    }
    // QuickTime's references to other files stay off whatever the options text says.
    AVDictionary* ownOptions = nullptr;
    // The caller's dictionary is reused so that options nobody took go back to the caller;
    // otherwise a local one is made and freed.
    AVDictionary** openOptions = options != nullptr ? options : &ownOptions;
    av_dict_set(openOptions, "enable_drefs", "0", 0);
    const int error = avformat_open_input(ctx, name.c_str(), format, openOptions);
    // Options a demuxer did not take stay in the caller's dictionary; this one is ours.
    av_dict_set(openOptions, "enable_drefs", nullptr, 0);
    av_dict_free(&ownOptions);
    if (error < 0) {
        // avformat_open_input has freed the context; the I/O is still ours.
        const bool isNestedRefused = static_cast<UnicodeFile*>(io->opaque)->isNestedRefused;
        CloseLibraryIo(&io);
        return isNestedRefused ? kErrorRefersToOtherFiles : error;
    }
    return 0;
}

} // namespace

int OpenInputFile(AVFormatContext** ctx, const std::string& name, const AVInputFormat* format,
                  AVDictionary** options) {
    if (*ctx == nullptr) {
        *ctx = avformat_alloc_context();
        if (*ctx == nullptr) {
            return AVERROR(ENOMEM);
        }
    }
    InstallNestedOpeners(*ctx);
    // Three paths: local names without a caller's pb go to OpenLocalInput, "unicode:" names get
    // our I/O first, and everything else the library opens itself.
    if (IsLocalFileName(name) && (*ctx)->pb == nullptr) {
        return OpenLocalInput(ctx, name, format, options);
    }
    AVIOContext* unicodeIo = nullptr;
    if (IsUnicodeScheme(name) && (*ctx)->pb == nullptr) {
        const int error = OpenUnicodeIo(&unicodeIo, name, AVIO_FLAG_READ);
        if (error < 0) {
            avformat_free_context(*ctx);
            *ctx = nullptr;
            return error;
        }
        (*ctx)->pb = unicodeIo;
        (*ctx)->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    const int error = avformat_open_input(ctx, name.c_str(), format, options);
    if (error < 0) {
        // avformat_open_input has already freed the context; unicodeIo is null unless this call
        // made it, and closing null does nothing.
        CloseLibraryIo(&unicodeIo);
    }
    return error;
}

void CloseInputFile(AVFormatContext** ctx) {
    if (ctx == nullptr || *ctx == nullptr) {
        return;
    }
    // Our pb is taken before avformat_close_input, which leaves custom I/O open, and closed
    // afterwards.
    AVIOContext* unicodeIo = ((*ctx)->flags & AVFMT_FLAG_CUSTOM_IO) != 0 && IsUnicodeIo((*ctx)->pb)
                                 ? (*ctx)->pb
                                 : nullptr;
    avformat_close_input(ctx);
    CloseLibraryIo(&unicodeIo);
}

int OpenOutputIo(AVIOContext** pb, const std::string& name, int flags,
                 const AVIOInterruptCB* interrupt, AVDictionary** options) {
    if (IsUnicodeScheme(name)) {
        return OpenUnicodeIo(pb, name, flags);
    }
    // Only "unicode:" names get our I/O; all others go to avio_open2 with the interrupt callback
    // and options.
    return avio_open2(pb, name.c_str(), flags, interrupt, options);
}

int CloseLibraryIo(AVIOContext** pb) {
    if (pb == nullptr || *pb == nullptr) {
        return 0;
    }
    if (!IsUnicodeIo(*pb)) {
        return avio_closep(pb);
    }
    AVIOContext* context = *pb;
    int result = 0;
    // The flush pushes buffered bytes through WriteUnicodeFile; context->error then reports a
    // write that failed.
    if (context->write_flag != 0) {
        avio_flush(context);
        result = context->error;
    }
    auto* file = static_cast<UnicodeFile*>(context->opaque);
    // A close error is reported only when no earlier error was.
    if (::close(file->fd) != 0 && result == 0) {
        result = AVERROR(errno);
    }
    delete file;
    // The library may have replaced the buffer (probing), so free the current one.
    av_freep(&context->buffer);
    avio_context_free(pb);
    return result;
}

bool IsUnicodeIo(const AVIOContext* pb) {
    return pb != nullptr && pb->seek == SeekUnicodeFile;
}

int OpenOutputFile(AVFormatContext* oc, const std::string& name, LibraryIoPtr& io,
                   AVDictionary** options) {
    InstallNestedOpeners(oc);
    // A muxer with AVFMT_NOFILE opens nothing itself; it succeeds with io left untouched.
    if (oc->oformat != nullptr && (oc->oformat->flags & AVFMT_NOFILE) != 0) {
        return 0;
    }
    AVIOContext* pb = nullptr;
    const int error = OpenOutputIo(&pb, name, AVIO_FLAG_WRITE, &oc->interrupt_callback, options);
    if (error < 0) {
        return error;
    }
    // io holds the context and oc->pb uses it; AVFMT_FLAG_CUSTOM_IO marks the I/O as supplied from
    // outside.
    io.reset(pb);
    oc->pb = pb;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

int OpenOutputOnDescriptor(AVFormatContext* oc, int fd, LibraryIoPtr& io) {
    InstallNestedOpeners(oc);
    AVIOContext* pb = nullptr;
    // The descriptor is handed over; WrapDescriptorIo closes it if no context can be made.
    const int error = WrapDescriptorIo(&pb, fd, AVIO_FLAG_WRITE);
    if (error < 0) {
        return error;
    }
    io.reset(pb);
    oc->pb = pb;
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

std::string AddPathSeparator(const std::string& name) {
    if (!name.empty() && name.back() == '/') {
        return name;
    }
    return name + "/";
}

std::string PathFolder(const std::string& name) {
    const size_t separator = name.rfind('/');
    // The folder keeps its trailing '/': "/a/b.mp4" gives "/a/", and a name without '/' gives an
    // empty folder.
    return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

std::string PathFileName(const std::string& name) {
    const size_t separator = name.rfind('/');
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::string ProgramFolder() {
    std::error_code error;
    // Reads the Linux link to the running executable; an empty text when it cannot be read.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return PathFolder(program.string());
}

bool IsExistingFile(const std::string& name) {
    struct stat status {};
    // stat follows links, and anything that is not a folder counts, devices included.
    return ::stat(name.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

int64_t FileSizeOf(const std::string& name) {
    struct stat status {};
    // -1 for a missing entry or a folder.
    if (::stat(name.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return -1;
    }
    return status.st_size;
}

} // namespace talvoro
