// The conversion list kept on disk, so that it survives a restart and a crash: every row with its
// cells, the option sets its task is built from, the conversion settings it was added with, and,
// while its task runs, the identity of the output that task is writing.
//
// The file is "list.json" in the program's state folder ($XDG_STATE_HOME/talvoro, default
// ~/.local/state/talvoro), a JSON object of our own with a "version" field. It is replaced
// atomically (a temporary file in the same folder, flushed to disk, renamed over the old one), so
// a crash leaves either the old list or the new one, never half of one. A file that cannot be
// read as a list of this or an older version is moved aside and the list starts empty.
//
// No threads of its own; the keeper (ListStateKeeper.h) calls it on the user-interface thread.
#pragma once

#include "ConversionSettings.h"
#include "ConvertEngineOptions.h"
#include "TaskAssembly.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

inline constexpr int kListStateVersion = 1;
inline constexpr std::string_view kListStateFileName = "list.json";

// A file known by where it is and which file it is: a path may later name another file (the user
// replaced it, a new run claimed the name), and such a file must never be taken for ours. A new
// file may get the inode number of a removed one; its birth time tells them apart where the file
// system keeps one.
struct KnownFile {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Nanoseconds since 1970; 0 where the file system has no birth time.
    std::int64_t birthTimeNs = 0;

    bool operator==(const KnownFile&) const = default;
};
// The identity of the regular file at `path` (symbolic links are not followed); nullopt when
// there is none.
std::optional<KnownFile> IdentifyRegularFile(const std::string& path);
// Removes the file only while `identity.path` is still that same regular file. True when removed.
bool RemoveIfSameFile(const KnownFile& identity);

// One row as kept on disk.
struct SavedRow {
    ListRow cells;
    TInputOptions inputOptions;
    TOutputOptions outputOptions;
    ConversionSettings settings;
    // The output its task had created, while the task was under way.
    std::optional<KnownFile> partialOutput;
    // The output its task wrote in the last batch; empty before its first batch.
    std::string outputPath;
};

struct ListState {
    std::vector<SavedRow> rows;
};

std::string SerializeListState(const ListState& state);

enum class ListStateReadResult {
    Read,
    // No file: a first start, or an empty list that was never saved.
    Missing,
    // Not a list file we can read: not JSON, fields missing or of the wrong type.
    Damaged,
    // Written by a later version of the program.
    NewerVersion,
};
struct ParsedListState {
    ListStateReadResult result = ListStateReadResult::Read;
    ListState state;
    // Why it could not be read.
    std::string reason;
};
ParsedListState ParseListState(std::string_view text);

// $XDG_STATE_HOME/talvoro when XDG_STATE_HOME is an absolute path, else
// ~/.local/state/talvoro.
std::filesystem::path ListStateFolderFrom(std::string_view xdgStateHome,
                                          const std::filesystem::path& home);
std::filesystem::path ListStateFolderFromEnvironment();

class ListStateFile {
public:
    explicit ListStateFile(std::filesystem::path folder);

    const std::filesystem::path& Path() const { return path_; }
    const std::filesystem::path& Folder() const { return folder_; }

    // Creates the folder when needed; false with `error` when the list could not be written
    // (the old file is then unchanged).
    bool Save(const ListState& state, std::string& error) const;

    struct LoadOutcome {
        ListStateReadResult result = ListStateReadResult::Missing;
        ListState state;
        // A line for the log when the file was not read: what was wrong and where it went.
        std::string logLine;
    };
    // A damaged or newer file is renamed to "list.json.unreadable-<seconds since 1970>" (a
    // later version's list must not be overwritten by ours), and the result is an empty list.
    LoadOutcome Load() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

// Held by the program that keeps the list, for its whole run (the system drops it when the
// process ends, also by a crash). A second program running at the same time must neither restore
// the first one's rows (it would remove the outputs being written) nor write over its list.
class ListStateLock {
public:
    // nullopt with `error` when another process holds the lock or the lock file cannot be made.
    static std::optional<ListStateLock> Acquire(const std::filesystem::path& folder,
                                                std::string& error);
    ListStateLock(ListStateLock&& other) noexcept;
    ListStateLock& operator=(ListStateLock&& other) noexcept;
    ListStateLock(const ListStateLock&) = delete;
    ListStateLock& operator=(const ListStateLock&) = delete;
    ~ListStateLock();

private:
    explicit ListStateLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// What a restart makes of the saved rows, before they are listed again: a row whose task was
// under way comes back "准备" and the output its task had created is removed (only that file,
// by identity); a row whose source is gone shows kMediaInfoSourceMissing. Returns the log lines
// of what it did.
std::vector<std::string> PrepareRestoredRows(ListState& state);

} // namespace talvoro
