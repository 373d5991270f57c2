// File names between the system and the format library, and the small path helpers.
//
// File names are UTF-8 above the library boundary. A name that the locale's character set cannot
// represent is handed to the library as "unicode:utf8:" + UTF-8 text; such names are opened by
// our own file I/O (a custom AVIOContext on a file descriptor), because current FFmpeg no longer
// lets a program register a protocol. Every opener below therefore accepts plain and "unicode:"
// names alike; use them instead of avformat_open_input / avio_open2 for files of the user.
//
// All functions are thread-safe: a converted name is returned by value, never through a shared
// buffer, and each open file has its own descriptor and context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LibraryHandles.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace talvoro {

inline constexpr char kUnicodeNamePrefix[] = "unicode:utf8:";

// True when `name` is at least one character longer than "unicode:utf8:" and starts with it.
bool HasUnicodeNamePrefix(const std::string& name);

// True when `name` would be damaged by the locale's 8-bit character set (nl_langinfo(CODESET)):
// never under a UTF-8 locale, never for names whose scheme is a stream protocol.
bool NeedsUnicodeName(const std::string& name);

// True when `name` is a file of this machine (a plain path, "file:" or "unicode:"), not a stream
// protocol's URL (network, pipe).
bool IsLocalFileName(const std::string& name);

// The name to give the library: "unicode:utf8:" + name when NeedsUnicodeName, else the name as
// it is (file names on this system are the UTF-8 bytes the file system stores).
std::string ToLibraryName(const std::string& name);

// The file name behind a name from the library: the text after the prefix for prefixed names,
// else the text unchanged.
std::string FromLibraryName(const std::string& libraryName);

// Nothing to register any more: the format library has no protocol registration for programs.
// Prepares the nested openers (the library's own defaults they chain to); harmless when repeated.
void RegisterUnicodeProtocol();

// The local path behind a name of the engine: "unicode:utf8:" and "file:" prefixes removed.
std::string LocalPathOf(const std::string& name);

// A name the media libraries read as the local file it names, never as a protocol's URL: a
// relative name whose first part looks like a scheme ("pipe:0", "concat:a|b", "file:x") gets
// "./" in front. For names that come from users (command lines, typed folders).
std::string AsLocalFileName(const std::string& name);

// Errors of OpenInputFile for local files (ErrorText of MediaHelpers.h words them):
// not a regular file (a folder, a device, a named pipe), and a file whose format would open
// further files or addresses (playlists, concat lists, manifests, session descriptions).
inline constexpr int kErrorNotRegularFile = FFERRTAG('T', 'v', 'N', 'R');
inline constexpr int kErrorRefersToOtherFiles = FFERRTAG('T', 'v', 'R', 'F');

// True for a demuxer that reads only the file it is given: not one that opens further files or
// URLs named inside it (HLS, DASH, concat, SDP, RTSP, IMF, VobSub and the scripting inputs), and
// no device or other input that opens no file at all (image2 excepted: it reads the one file
// it is given through the file's own I/O, and any other file it asks for is refused).
bool IsSelfContainedFormat(const AVInputFormat* format);

// --- Opening files for the format library -------------------------------------------------

// Like avformat_open_input (a user-supplied *ctx is freed on failure, *ctx is null then), for
// plain, "file:" and "unicode:" names. A local file is untrusted data kept inside itself: it is
// opened by our own I/O only when it is a regular file (never waiting on a named pipe), its
// format is probed first and refused unless IsSelfContainedFormat (so is a forced one), the mov
// demuxer's external references stay off, and the demuxer may open no file but this one again
// (protocol whitelist "file", nested opens checked by device and inode). The input's I/O
// belongs to the context: close it with CloseInputFile or own it with InputFormatPtr
// (LibraryHandles.h), never avformat_close_input. Network names are opened by the library.
int OpenInputFile(AVFormatContext** ctx, const std::string& name, const AVInputFormat* format,
                  AVDictionary** options);

// Closes an input from OpenInputFile together with its "unicode:" I/O; sets *ctx to null.
void CloseInputFile(AVFormatContext** ctx);

// Like avio_open2 for plain and "unicode:" names. Flags: AVIO_FLAG_READ opens an existing file;
// AVIO_FLAG_WRITE and AVIO_FLAG_READ_WRITE create the file or empty an existing one. Errors are
// AVERROR codes, AVERROR(ENOENT) for a missing file. Close with CloseLibraryIo or LibraryIoPtr
// (LibraryHandles.h).
int OpenOutputIo(AVIOContext** pb, const std::string& name, int flags,
                 const AVIOInterruptCB* interrupt = nullptr, AVDictionary** options = nullptr);

// Flushes and closes an I/O context from OpenOutputIo (either kind), frees it and its buffer and
// sets *pb to null. Returns the first write, flush or close error, else 0.
int CloseLibraryIo(AVIOContext** pb);

// True for an I/O context made for a "unicode:" name by OpenOutputIo / OpenInputFile.
bool IsUnicodeIo(const AVIOContext* pb);

// Opens the file of an output context: unless the muxer writes its files itself (AVFMT_NOFILE),
// opens `name` for writing into `io` and sets oc->pb with AVFMT_FLAG_CUSTOM_IO, so that
// OutputFormatPtr leaves the file to `io`; files the muxer opens itself (image sequences,
// segments) are served the same way. `io` must outlive the context's last write (declare it
// before the OutputFormatPtr); after av_write_trailer, io.reset() or CloseLibraryIo reports
// whether the last bytes reached the file.
int OpenOutputFile(AVFormatContext* oc, const std::string& name, LibraryIoPtr& io,
                   AVDictionary** options = nullptr);

// Like OpenOutputFile for a file already created (OutputClaim.h): writes into `fd`, which `io`
// owns from now on (also when the call fails).
int OpenOutputOnDescriptor(AVFormatContext* oc, int fd, LibraryIoPtr& io);

// --- Path helpers ("/" separates folders) --------------------------------------------------

// `name` with a "/" appended unless it already ends with one.
std::string AddPathSeparator(const std::string& name);
// The text up to and including the last "/", empty when there is none.
std::string PathFolder(const std::string& name);
// The text after the last "/".
std::string PathFileName(const std::string& name);
// The folder of the running program's file, with a trailing "/" (empty when it cannot be read).
std::string ProgramFolder();
// True when `name` exists and is not a directory.
bool IsExistingFile(const std::string& name);
// The size in bytes of an existing file, -1 when it does not exist or cannot be examined.
int64_t FileSizeOf(const std::string& name);

} // namespace talvoro
