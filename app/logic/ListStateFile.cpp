/*
 * Saves and restores the conversion list as a versioned JSON document, and keeps a second running
 * instance from using the same list. Each record type's fields are named once in a visit function.
 * Writer and Reader walk those lists, so SerializeListState and ParseListState stay in step, and
 * Reader rejects wrong JSON types so that a damaged file is reported instead of read as zeros.
 * ListStateFile::Save writes a temporary file in the state folder, syncs it and renames it over
 * list.json, while Load parses the file and moves an unreadable or newer one aside. ListStateLock
 * holds an exclusive flock on list.lock, and PrepareRestoredRows resets rows that were converting,
 * removing their partial output only when its identity still matches.
 */
#include "ListStateFile.h"

#include "BatchController.h"
#include "ConfigFolder.h"
#include "MediaSummary.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One list of field names per record, used for writing and for reading, so the two cannot drift
// apart. `visit(name, field)` is called for every field.
template <typename Input, typename Visit> void VisitInputOptions(Input& options, Visit&& visit) {
    // Each string is the JSON key for the field. Renaming one makes files written before the
    // rename lose that field to its default, because Reader skips keys it does not find.
    visit("FileName", options.FileName);
    visit("FileFormat", options.FileFormat);
    visit("StartTime", options.StartTime);
    visit("ProgramID", options.ProgramID);
    visit("ExtOptions", options.ExtOptions);
    visit("Reserved", options.Reserved);
}

// A field added here is written by SerializeListState and read back by ParseListState with no
// other change. A file without the field keeps the field's default.
template <typename Output, typename Visit> void VisitOutputOptions(Output& o, Visit&& visit) {
    visit("FileName", o.FileName);
    visit("ReservedText", o.ReservedText);
    visit("FileFormat", o.FileFormat);
    visit("PacketSize", o.PacketSize);
    visit("MuxRate", o.MuxRate);
    visit("MuxMaxDelay", o.MuxMaxDelay);
    visit("MuxPreload", o.MuxPreload);
    visit("AudioCodec", o.AudioCodec);
    visit("AudioPreset", o.AudioPreset);
    visit("DisableAudio", o.DisableAudio);
    visit("AudioVolume", o.AudioVolume);
    visit("AudioChannels", o.AudioChannels);
    visit("AudioSampleRate", o.AudioSampleRate);
    visit("AudioBitrate", o.AudioBitrate);
    visit("AudioBitrateTolerance", o.AudioBitrateTolerance);
    visit("AudioLanguage", o.AudioLanguage);
    visit("AudioSyncMethod", o.AudioSyncMethod);
    visit("AudioTag", o.AudioTag);
    visit("VideoCodec", o.VideoCodec);
    visit("VideoPreset", o.VideoPreset);
    visit("DisableVideo", o.DisableVideo);
    visit("FrameRate", o.FrameRate);
    visit("FrameSize", o.FrameSize);
    visit("FrameAspectRatio", o.FrameAspectRatio);
    visit("CropTop", o.CropTop);
    visit("CropBottom", o.CropBottom);
    visit("CropLeft", o.CropLeft);
    visit("CropRight", o.CropRight);
    visit("GOPSize", o.GOPSize);
    visit("VideoBitrate", o.VideoBitrate);
    visit("VideoMaxRate", o.VideoMaxRate);
    visit("VideoMinRate", o.VideoMinRate);
    visit("VideoBitrateTolerance", o.VideoBitrateTolerance);
    visit("VideoBufSize", o.VideoBufSize);
    visit("VideoSyncMethod", o.VideoSyncMethod);
    visit("VideoTag", o.VideoTag);
    visit("VideoFilters", o.VideoFilters);
    visit("VideoLanguage", o.VideoLanguage);
    visit("SubtitleCodec", o.SubtitleCodec);
    visit("SubtitlePreset", o.SubtitlePreset);
    visit("DisableSubtitle", o.DisableSubtitle);
    visit("SubtitleLanguage", o.SubtitleLanguage);
    visit("InputSync", o.InputSync);
    visit("CopyTimestamp", o.CopyTimestamp);
    visit("StartTime", o.StartTime);
    visit("RecordingTime", o.RecordingTime);
    visit("Timestamp", o.Timestamp);
    visit("Year", o.Year);
    visit("Track", o.Track);
    visit("Title", o.Title);
    visit("Author", o.Author);
    visit("Copyright", o.Copyright);
    visit("Comment", o.Comment);
    visit("Album", o.Album);
    visit("Genre", o.Genre);
    visit("Target", o.Target);
    visit("TargetNorm", o.TargetNorm);
    visit("FallbackNorm", o.FallbackNorm);
    visit("CustomHook", o.CustomHook);
    visit("Join", o.Join);
    visit("ExtOptions", o.ExtOptions);
    visit("Reserved1", o.Reserved1);
    visit("Reserved2", o.Reserved2);
}

// The settings the row was added with, kept under the row's "settings" object.
template <typename Settings, typename Visit> void VisitSettings(Settings& s, Visit&& visit) {
    visit("profileIndex", s.profileIndex);
    visit("inputPath", s.inputPath);
    visit("outputPath", s.outputPath);
    visit("outputExtension", s.outputExtension);
    visit("audioChannels", s.audioChannels);
    visit("audioSampleRate", s.audioSampleRate);
    visit("frameSize", s.frameSize);
    visit("frameRate", s.frameRate);
    visit("tvNorm", s.tvNorm);
    visit("videoFilters", s.videoFilters);
    visit("audioVolume", s.audioVolume);
    visit("aspectRatio", s.aspectRatio);
    visit("videoCodec", s.videoCodec);
    visit("audioCodec", s.audioCodec);
    visit("formatName", s.formatName);
    visit("target", s.target);
    visit("videoTag", s.videoTag);
    visit("videoBitrate", s.videoBitrate);
    visit("audioBitrate", s.audioBitrate);
    visit("audioOnly", s.audioOnly);
    visit("clipStart", s.clipStart);
    visit("clipDuration", s.clipDuration);
    visit("clipMode", s.clipMode);
}

// ParseListState rejects a row whose sourcePath read from here is empty.
template <typename Cells, typename Visit> void VisitCells(Cells& c, Visit&& visit) {
    visit("sourcePath", c.sourcePath);
    visit("sourceFormat", c.sourceFormat);
    visit("targetFormat", c.targetFormat);
    visit("currentTime", c.currentTime);
    visit("progressPercent", c.progressPercent);
    visit("status", c.status);
}

// Fills one JSON object with each visited field, using nlohmann's own conversions for strings,
// bools and numbers.
struct Writer {
    json& object;
    template <typename T> void operator()(const char* name, const T& value) const {
        object[name] = value;
    }
    // An empty optional is stored as JSON null, which Reader's optional overload reads back as
    // empty, so "no value" survives the round trip instead of becoming 0.
    void operator()(const char* name, const std::optional<int>& value) const {
        object[name] = value ? json(*value) : json(nullptr);
    }
};

// The JSON number types must match the field: a text where a number belongs is damage, not a 0.
struct Reader {
    const json& object;
    // For strings and bools, get<T> throws nlohmann's type_error on a value of another JSON type.
    // It derives from std::exception, so ParseListState's catch turns it into Damaged.
    template <typename T> void operator()(const char* name, T& value) const {
        const auto found = object.find(name);
        // Fields an older list did not have keep their defaults.
        if (found == object.end()) {
            return;
        }
        if constexpr (std::is_same_v<T, std::string>) {
            value = found->template get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            value = found->template get<bool>();
        } else {
            // Without this check, get<T> would also accept a JSON boolean for a number field. A
            // number of any JSON kind passes, and get<T> then converts it, so 2.7 in an integer
            // field reads as 2.
            if (!found->is_number()) {
                throw std::runtime_error(std::string("field \"") + name + "\" is not a number");
            }
            value = found->template get<T>();
        }
    }
    // Unlike the generic overload, a missing key clears the value instead of keeping it, and null
    // means empty. Only JSON integers are accepted, so 3.0 here makes the file Damaged.
    void operator()(const char* name, std::optional<int>& value) const {
        const auto found = object.find(name);
        if (found == object.end() || found->is_null()) {
            value.reset();
            return;
        }
        if (!found->is_number_integer()) {
            throw std::runtime_error(std::string("field \"") + name + "\" is not a number");
        }
        value = found->get<int>();
    }
};

// The record arrives as const, so the visit functions see const fields and Writer's const T&
// overloads are chosen.
template <typename Record, typename Visit> json ToJson(const Record& record, Visit visitFields) {
    json object = json::object();
    visitFields(record, Writer{object});
    return object;
}

// at() throws when the sub-object is absent. A missing field only keeps its default, but a missing
// whole record makes the file Damaged.
template <typename Record, typename Visit>
void FromJson(const json& parent, const char* name, Record& record, Visit visitFields) {
    const json& object = parent.at(name);
    if (!object.is_object()) {
        throw std::runtime_error(std::string("\"") + name + "\" is not an object");
    }
    visitFields(record, Reader{object});
}

// Generic lambdas let one name serve as the Visit argument for both a const record in ToJson and a
// mutable one in FromJson, which a bare function template name could not do without naming its
// types.
const auto kInputFields = [](auto& record, auto&& visit) { VisitInputOptions(record, visit); };
const auto kOutputFields = [](auto& record, auto&& visit) { VisitOutputOptions(record, visit); };
const auto kSettingsFields = [](auto& record, auto&& visit) { VisitSettings(record, visit); };
const auto kCellFields = [](auto& record, auto&& visit) { VisitCells(record, visit); };

// The error number is passed in rather than read here, because callers save errno before later
// calls can change it.
std::string SystemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Owns a descriptor; closes it once.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Setting fd_ to -1 lets Save close explicitly to check the result without the destructor
    // closing the descriptor a second time.
    int Close() {
        const int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// write may take fewer bytes than offered, so the loop advances by the count written. EINTR is
// retried. Any other failure returns false and leaves errno for the caller.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

// Because of AT_SYMLINK_NOFOLLOW, a symbolic link at the path is seen as a link and yields
// nullopt, not the identity of its target. An empty path is refused before statx is called.
std::optional<KnownFile> IdentifyRegularFile(const std::string& path) {
    struct statx info {};
    if (path.empty() ||
        ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME,
                &info) != 0 ||
        !S_ISREG(info.stx_mode)) {
        return std::nullopt;
    }
    // makedev rebuilds a single device number from the major and minor parts that statx reports
    // separately.
    KnownFile identity{path, ::makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, 0};
    // birthTimeNs stays 0 when statx leaves STATX_BTIME out of the returned mask, and two zeros
    // compare equal. For example, tv_sec 2 with tv_nsec 5 gives 2000000005.
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity.birthTimeNs =
            info.stx_btime.tv_sec * std::int64_t{1'000'000'000} + info.stx_btime.tv_nsec;
    }
    return identity;
}

// The defaulted == compares path, device, inode and birth time. A file that replaced ours at the
// same path differs in inode or birth time and is left in place.
bool RemoveIfSameFile(const KnownFile& identity) {
    const std::optional<KnownFile> now = IdentifyRegularFile(identity.path);
    if (!now || *now != identity) {
        return false;
    }
    return ::unlink(identity.path.c_str()) == 0;
}

std::string SerializeListState(const ListState& state) {
    json rows = json::array();
    for (const SavedRow& row : state.rows) {
        json entry = json::object();
        entry["cells"] = ToJson(row.cells, kCellFields);
        entry["input"] = ToJson(row.inputOptions, kInputFields);
        entry["output"] = ToJson(row.outputOptions, kOutputFields);
        entry["settings"] = ToJson(row.settings, kSettingsFields);
        entry["outputPath"] = row.outputPath;
        // The key is written only when an identity is present, and ParseListState reads an absent
        // key as no partial output.
        if (row.partialOutput) {
            entry["partialOutput"] = {{"path", row.partialOutput->path},
                                      {"device", row.partialOutput->device},
                                      {"inode", row.partialOutput->inode},
                                      {"birthTimeNs", row.partialOutput->birthTimeNs}};
        }
        rows.push_back(std::move(entry));
    }
    // ParseListState checks "version" before reading any rows. The "program" key is written but
    // not read back.
    const json document = {{"program", "talvoro"}, {"version", kListStateVersion}, {"rows", rows}};
    // Invalid UTF-8 in a path must not make the whole list unwritable.
    return document.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Every failure inside the try, including nlohmann's parse_error and at()'s out_of_range, reaches
// the single catch. That catch discards the rows gathered so far, so Damaged never comes with a
// partial list.
ParsedListState ParseListState(std::string_view text) {
    ParsedListState parsed;
    try {
        const json document = json::parse(text);
        if (!document.is_object()) {
            throw std::runtime_error("not a JSON object");
        }
        const json& version = document.at("version");
        // The version must be an integer of at least 1. A version of 0, -3 or 1.5 is Damaged, and
        // 2 is NewerVersion while kListStateVersion is 1.
        if (!version.is_number_integer() || version.get<std::int64_t>() < 1) {
            throw std::runtime_error("no valid version");
        }
        // Returning before the rows are read keeps a later version's changed fields from making
        // its file look Damaged.
        if (version.get<std::int64_t>() > kListStateVersion) {
            parsed.result = ListStateReadResult::NewerVersion;
            parsed.reason = "version " + std::to_string(version.get<std::int64_t>()) +
                            " is newer than " + std::to_string(kListStateVersion);
            return parsed;
        }
        const json& rows = document.at("rows");
        if (!rows.is_array()) {
            throw std::runtime_error("\"rows\" is not an array");
        }
        for (const json& entry : rows) {
            if (!entry.is_object()) {
                throw std::runtime_error("a row is not an object");
            }
            SavedRow row;
            FromJson(entry, "cells", row.cells, kCellFields);
            FromJson(entry, "input", row.inputOptions, kInputFields);
            FromJson(entry, "output", row.outputOptions, kOutputFields);
            FromJson(entry, "settings", row.settings, kSettingsFields);
            // Reader is used directly on the row object, so a file without "outputPath" leaves it
            // empty.
            Reader{entry}("outputPath", row.outputPath);
            if (const auto partial = entry.find("partialOutput"); partial != entry.end()) {
                // The path, device and inode are required and throw when absent. birthTimeNs falls
                // back to 0.
                row.partialOutput = KnownFile{partial->at("path").get<std::string>(),
                                              partial->at("device").get<std::uint64_t>(),
                                              partial->at("inode").get<std::uint64_t>(),
                                              partial->value("birthTimeNs", std::int64_t{0})};
            }
            // Both the cell's sourcePath and the input option FileName must be non-empty for the
            // row to be accepted.
            if (row.cells.sourcePath.empty() || row.inputOptions.FileName.empty()) {
                throw std::runtime_error("a row has no source file");
            }
            parsed.state.rows.push_back(std::move(row));
        }
        // The count is checked only after every row has parsed, and a list longer than
        // JobTable::kSlotCount is Damaged as a whole.
        if (parsed.state.rows.size() > JobTable::kSlotCount) {
            throw std::runtime_error("more rows than the list holds");
        }
    } catch (const std::exception& error) {
        parsed.result = ListStateReadResult::Damaged;
        parsed.state = {};
        parsed.reason = error.what();
    }
    return parsed;
}

// For example, "/tmp/s" gives /tmp/s/talvoro, while "" or the relative "state" gives
// home/.local/state/talvoro.
fs::path ListStateFolderFrom(std::string_view xdgStateHome, const fs::path& home) {
    // The base directory specification: relative values are invalid and ignored.
    if (!xdgStateHome.empty() && fs::path(xdgStateHome).is_absolute()) {
        return fs::path(xdgStateHome) / "talvoro";
    }
    return home / ".local" / "state" / "talvoro";
}

fs::path ListStateFolderFromEnvironment() {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    // An unset variable is passed as an empty string and so falls back to the home folder.
    return ListStateFolderFrom(stateHome != nullptr ? stateHome : "", UserHomeFolder());
}

// path_ is built from folder_ in the initializer list, which relies on folder_ being declared
// before path_ in the class.
ListStateFile::ListStateFile(fs::path folder)
    : folder_(std::move(folder)), path_(folder_ / std::string(kListStateFileName)) {}

bool ListStateFile::Save(const ListState& state, std::string& error) const {
    std::error_code folderError;
    fs::create_directories(folder_, folderError);
    if (folderError) {
        error = folder_.string() + ": " + folderError.message();
        return false;
    }
    // The temporary file sits in the same folder so that the rename stays within one file system.
    // mkostemp overwrites the X characters in pattern, which then holds the real name used by
    // rename and unlink.
    std::string pattern = (folder_ / ".list.json.XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = SystemError(pattern, errno);
        return false;
    }
    Descriptor file(fd);
    const std::string text = SerializeListState(state);
    // fsync before rename keeps list.json from ever naming a file whose bytes have not reached the
    // disk.
    bool isWritten = WriteAll(file.Get(), text) && ::fsync(file.Get()) == 0;
    // errno is saved right after writing so that a write or fsync failure keeps its cause through
    // Close. If only Close fails, its errno replaces it.
    int savedErrno = errno;
    if (file.Close() != 0 && isWritten) {
        isWritten = false;
        savedErrno = errno;
    }
    // When the rename fails, isWritten is still true and the rename's errno is taken. In either
    // failure case the temporary file is unlinked, and the old list.json is untouched.
    if (!isWritten || ::rename(pattern.c_str(), path_.c_str()) != 0) {
        if (isWritten) {
            savedErrno = errno;
        }
        ::unlink(pattern.c_str());
        error = SystemError(path_.string(), savedErrno);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

ListStateFile::LoadOutcome ListStateFile::Load() const {
    LoadOutcome outcome;
    std::ifstream in(path_, std::ios::binary);
    // Any failure to open counts as Missing, not only a file that does not exist.
    if (!in) {
        outcome.result = ListStateReadResult::Missing;
        return outcome;
    }
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    ParsedListState parsed = ParseListState(text.str());
    outcome.result = parsed.result;
    if (parsed.result == ListStateReadResult::Read) {
        outcome.state = std::move(parsed.state);
        return outcome;
    }
    // Seconds since 1970 name the file moved aside.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const fs::path aside = path_.string() + ".unreadable-" + std::to_string(seconds);
    std::error_code renameError;
    // A failed rename is only noted in the log. The result stays Damaged or NewerVersion and the
    // state stays empty.
    fs::rename(path_, aside, renameError);
    outcome.logLine = path_.string() + ": " + parsed.reason + "; ";
    outcome.logLine += renameError ? "could not be moved aside (" + renameError.message() + ")"
                                   : "moved aside to " + aside.string();
    outcome.logLine += ", the list starts empty";
    return outcome;
}

// The lock is the flock on the open descriptor, not the file's existence, so list.lock is never
// removed. LOCK_NB makes a second instance fail at once instead of waiting.
std::optional<ListStateLock> ListStateLock::Acquire(const fs::path& folder, std::string& error) {
    std::error_code folderError;
    fs::create_directories(folder, folderError);
    if (folderError) {
        error = folder.string() + ": " + folderError.message();
        return std::nullopt;
    }
    const fs::path path = folder / "list.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = SystemError(path.string(), errno);
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another open file description already holds the lock. Any other errno
        // is reported as a system error.
        error = errno == EWOULDBLOCK ? path.string() + ": held by another Talvoro"
                                     : SystemError(path.string(), errno);
        ::close(fd);
        return std::nullopt;
    }
    return ListStateLock(fd);
}

// The moved-from lock gets -1, so its destructor does not close the descriptor and release the
// flock now owned here.
ListStateLock::ListStateLock(ListStateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The lock already held is released by closing its descriptor before the other one is taken over.
ListStateLock& ListStateLock::operator=(ListStateLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ListStateLock::~ListStateLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<std::string> PrepareRestoredRows(ListState& state) {
    std::vector<std::string> log;
    for (SavedRow& row : state.rows) {
        ListRow& cells = row.cells;
        // Both converting and paused rows count as under way.
        const bool wasUnderWay =
            cells.status == kRowStatusConverting || cells.status == kRowStatusPaused;
        if (row.partialOutput) {
            // Only while its task ran; a finished or stopped task's output is not ours to remove.
            if (wasUnderWay && RemoveIfSameFile(*row.partialOutput)) {
                log.push_back("removed the unfinished output " + row.partialOutput->path);
            }
            row.partialOutput.reset();
        }
        // The row comes back as it was when added: the ready status, the add-time text and 0
        // percent.
        if (wasUnderWay) {
            cells.status = std::string(kRowStatusReady);
            cells.currentTime = std::string(kRowTimeAtAdd);
            cells.progressPercent = 0;
        }
        std::error_code error;
        // This check runs for every row after the reset above and overrides any status. With the
        // error_code form, a path that cannot be checked counts as missing instead of throwing.
        if (!fs::is_regular_file(cells.sourcePath, error)) {
            cells.status = std::string(kMediaInfoSourceMissing);
            log.push_back(std::string(kMediaInfoSourceMissing) + cells.sourcePath);
        }
    }
    return log;
}

} // namespace talvoro
