/*
 * Builds on disk the table of hostile inputs. Playlist texts (HLS, ffconcat, DASH, SDP) are saved
 * under media extensions, and beside them go a FIFO, a device path, broken and looping symbolic
 * links, an empty file, a folder, and copies of real media under awkward names. Each refused row
 * carries the reason text that the rejection message must hold. LoopbackWitness is a non-blocking
 * listener on a kernel-chosen loopback port; its URL goes into the remote playlists, so calling
 * WasContacted after the code under test has run tells whether anything followed them. The folder
 * must not already hold the pipe or the links, because mkfifo and create_symlink fail on an
 * existing name and the call then throws.
 */
#include "HostileInputs.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro::testing {

namespace fs = std::filesystem;

namespace {

// Shared by the HLS, concat and session rows. The DASH rows and the empty file carry an empty
// reason instead, so for them only the file's name is required in the message.
constexpr const char* kPlaylistReason = "refers to other files";
constexpr const char* kNotAFileReason = "not a regular file";

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string HlsPlaylist(const std::string& segment) {
    // A minimal finished HLS playlist with one one-second segment. The segment is written exactly
    // as given, either an absolute path or a URL.
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXTINF:1.0,\n" +
           segment + "\n#EXT-X-ENDLIST\n";
}

std::string ConcatList(const std::string& file) {
    // An ffconcat list with a single `file` directive, the name in single quotes.
    return "ffconcat version 1.0\nfile '" + file + "'\n";
}

std::string DashManifest(const std::string& base) {
    // A static on-demand MPD with one representation whose BaseURL is the given path or URL.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\" "
           "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
           "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
           "bandwidth=\"100000\"><BaseURL>" +
           base + "</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
}

std::string SessionDescription(int port) {
    return "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=clip\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " +
           std::to_string(port) + " RTP/AVP 96\na=rtpmap:96 H264/90000\n";
}

} // namespace

LoopbackWitness::LoopbackWitness() {
    // Non-blocking, so accept4 in WasContacted returns at once when nothing is queued.
    // SOCK_CLOEXEC keeps the descriptor from crossing an exec.
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zero-initialised address, so bind picks a free port; getsockname
    // reads it back into the same struct.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 8) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback listener");
    }
    // sin_port is in network byte order.
    port_ = ntohs(address.sin_port);
}

LoopbackWitness::~LoopbackWitness() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

std::string LoopbackWitness::Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

bool LoopbackWitness::WasContacted() {
    // Accepts and closes every queued connection without reading. The loop ends when accept4
    // fails, normally with EAGAIN once the queue is empty. Because `isContacted_` stays true,
    // later calls still report an earlier contact after the queue is drained.
    for (;;) {
        const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            break;
        }
        ::close(connection);
        isContacted_ = true;
    }
    return isContacted_;
}

std::vector<HostileInput> MakeHostileInputs(const fs::path& folder, const fs::path& media,
                                            const LoopbackWitness& witness, bool withRelative) {
    // The segment every local playlist names is a real copy of `media`, kept in a subfolder apart
    // from the table's own entries.
    const fs::path segment = folder / "other" / "segment.mp4";
    fs::create_directories(segment.parent_path());
    fs::copy_file(media, segment, fs::copy_options::overwrite_existing);

    std::vector<HostileInput> inputs;
    const auto refused = [&](const std::string& label, const fs::path& path,
                             const std::string& reason) {
        // Refused rows use the absolute path as the typed name and are neither relative nor media.
        inputs.push_back({label, path.string(), false, false, reason});
    };
    const auto media_ = [&](const std::string& label, const fs::path& path) {
        fs::copy_file(media, path, fs::copy_options::overwrite_existing);
        // Media rows copy the real file under the awkward name and are expected to convert like
        // any plain file.
        inputs.push_back({label, path.string(), false, true, ""});
    };

    const fs::path hlsLocal = folder / "holiday.mp4";
    // Each playlist kind appears twice, once naming the local segment and once naming the witness,
    // always under a video extension so that a check on the extension alone would take it for
    // media.
    WriteText(hlsLocal, HlsPlaylist(segment.string()));
    refused("HLS playlist naming a local file", hlsLocal, kPlaylistReason);
    const fs::path hlsRemote = folder / "holiday_remote.mkv";
    WriteText(hlsRemote, HlsPlaylist(witness.Url("segment.ts")));
    refused("HLS playlist naming a loopback address", hlsRemote, kPlaylistReason);
    const fs::path concatLocal = folder / "list.mp4";
    WriteText(concatLocal, ConcatList(segment.string()));
    refused("concat list naming a local file", concatLocal, kPlaylistReason);
    const fs::path concatRemote = folder / "list_remote.avi";
    WriteText(concatRemote, ConcatList(witness.Url("clip.mp4")));
    refused("concat list naming a loopback address", concatRemote, kPlaylistReason);
    const fs::path dashLocal = folder / "manifest.mp4";
    WriteText(dashLocal, DashManifest(segment.string()));
    refused("DASH manifest naming a local file", dashLocal, "");
    const fs::path dashRemote = folder / "manifest_remote.mp4";
    WriteText(dashRemote, DashManifest(witness.Url("clip.mp4")));
    refused("DASH manifest naming a loopback address", dashRemote, "");
    const fs::path session = folder / "session.mp4";
    WriteText(session, SessionDescription(witness.Port()));
    refused("session description", session, kPlaylistReason);

    const fs::path fifo = folder / "pipe.mp4";
    // A FIFO with no writer; reading it would block, and the reason expects it to be refused as
    // not a regular file.
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    refused("named pipe", fifo, kNotAFileReason);
    // An existing device path is used as is, and nothing is created for it.
    refused("device", "/dev/zero", kNotAFileReason);
    const fs::path dangling = folder / "dangling.mp4";
    // The target is never created, so resolving the link fails with ENOENT, whose system text is
    // the reason given.
    fs::create_symlink(folder / "nowhere.mp4", dangling);
    refused("dangling symbolic link", dangling, "No such file or directory");
    const fs::path loopA = folder / "loop_a.mp4";
    fs::create_symlink(folder / "loop_b.mp4", loopA);
    // loop_a and loop_b point at each other, so resolving either fails with ELOOP. The reason is a
    // fragment of the system's text for that error.
    fs::create_symlink(loopA, folder / "loop_b.mp4");
    refused("symbolic link loop", loopA, "symbolic links");
    const fs::path empty = folder / "empty.mp4";
    WriteText(empty, "");
    refused("empty file", empty, "");
    const fs::path directory = folder / "folder.mp4";
    fs::create_directories(directory);
    refused("folder named like a video", directory, kNotAFileReason);

    // Markup, a newline and a leading dash test escaping in messages and output and option parsing
    // on a command line.
    media_("name holding markup", folder / "<img src=x><b>bold&amp;.mp4");
    media_("name holding a line break", folder / "two\nlines.mp4");
    media_("name with a leading dash", folder / "-clip.mp4");
    // These names are copied under their literal text, colon and bar included, and are given bare,
    // relative to `folder`. A tool that applies FFmpeg's protocol syntax to them would open
    // standard input, a `file:` URL or a concatenation instead of the file itself.
    if (withRelative) {
        fs::copy_file(media, folder / "pipe:0", fs::copy_options::overwrite_existing);
        inputs.push_back({"a file named pipe:0", "pipe:0", true, true, ""});
        fs::copy_file(media, folder / "file:clip.mp4", fs::copy_options::overwrite_existing);
        inputs.push_back({"a file named file:clip.mp4", "file:clip.mp4", true, true, ""});
        fs::copy_file(media, folder / "concat:a.mp4|b.mp4", fs::copy_options::overwrite_existing);
        inputs.push_back({"a file named concat:a|b", "concat:a.mp4|b.mp4", true, true, ""});
    }
    return inputs;
}

} // namespace talvoro::testing
