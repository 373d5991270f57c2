// Output files claimed when their task starts, never before.
//
// A name is claimed by exclusive creation (O_CREAT | O_EXCL | O_NOFOLLOW): two tasks, two running
// programs or any other writer can never end up with the same file, and nothing is written
// through a symbolic link. What happens to an entry already in the way is the collision rule's
// choice, decided at the moment of the claim. Files in the "taken" set (the sources of the list,
// the inputs of the task, the outputs this claim set created) are never replaced.
//
// Cleanup deletes only what a claim created, and only while the name still leads to that very
// file (same device and inode): a file put there by someone else meanwhile stays.
//
// Threads: one OutputClaims is shared by the tasks of a batch; every call takes its lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "UnicodeProtocol.h"

namespace talvoro {

// A file of this machine by device and inode: two spellings, a hard link or a symlink of one file
// compare equal.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `name` leads to (symbolic links followed); nullopt when there is none.
std::optional<FileIdentity> IdentityOfFile(const std::string& name);
// The identity of an open descriptor; nullopt when it cannot be examined.
std::optional<FileIdentity> IdentityOfDescriptor(int fd);

enum class CollisionRule {
    // An entry in the way is kept: the output becomes base + "(New_N)" + extension, N the
    // smallest free number from 1.
    NewName,
    // A regular file in the way is replaced, unless it is taken: then "(New_N)" as above.
    Overwrite,
    // The name itself or nothing (a name the user typed for one task): a regular file is
    // replaced, a taken one refused; a device or a named pipe with a reader is written as it is.
    Exact,
};

// What a claim got.
struct ClaimedOutput {
    std::string path;
    FileIdentity identity;
    // The claim created the file (a regular file); only then may cleanup delete it.
    bool isCreated = false;
};

class OutputClaims {
public:
    explicit OutputClaims(CollisionRule rule = CollisionRule::Exact) : rule_(rule) {}
    OutputClaims(const OutputClaims&) = delete;
    OutputClaims& operator=(const OutputClaims&) = delete;

    CollisionRule Rule() const { return rule_; }
    void AddTaken(const FileIdentity& identity);
    // A file that exists now counts as taken; a missing one is ignored.
    void AddTakenFile(const std::string& name);

    // Claims `wanted` (a local path, folders already there) under the rule; `alsoTaken` are the
    // claiming task's own inputs. Returns an open descriptor for writing, owned by the caller,
    // with `claimed` filled; -1 with `error` naming the file when the name cannot be had (a
    // symbolic link, a folder, a device or a named pipe in its place, a taken file under Exact,
    // a folder that refuses the file).
    int Claim(const std::string& wanted, std::span<const FileIdentity> alsoTaken,
              ClaimedOutput& claimed, std::string& error);

private:
    bool IsTaken(const FileIdentity& identity, std::span<const FileIdentity> alsoTaken) const;

    const CollisionRule rule_;
    mutable std::mutex mutex_;
    std::vector<FileIdentity> taken_;
};

// Deletes the claimed file when the claim created it and its name still leads to that regular
// file; with `onlyIfEmpty`, only when it holds no byte. True when it was deleted.
bool RemoveClaimedOutput(const ClaimedOutput& claimed, bool onlyIfEmpty);

} // namespace talvoro
