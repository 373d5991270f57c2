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

// --- Opening files for the format library -------------------------------------------------

// Like avformat_open_input (a user-supplied *ctx is freed on failure, *ctx is null then), for
// plain and "unicode:" names. A "unicode:" input's I/O belongs to the context: close it with
// CloseInputFile or own it with InputFormatPtr (LibraryHandles.h), never avformat_close_input.
// Files the demuxer opens itself (playlists, image sequences) are served the same way.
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
