/*
 * Claims output names by exclusive creation and records the device and inode of every file it
 * creates in a taken set shared by the tasks of a batch. Claim holds the mutex for its whole loop,
 * so claims made through one OutputClaims run one at a time. Depending on the collision rule, it
 * steps to "(New_N)" names, replaces a regular file, or opens a device or named pipe.
 * RemoveClaimedOutput later compares that recorded identity again before it unlinks anything.
 */
#include "OutputClaim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UnicodeProtocol.h"

namespace talvoro {
namespace {

constexpr std::string_view kNewNameMarker = "(New_";
// Far beyond any real folder; a bound keeps a hostile folder from holding the claim for ever.
constexpr int kNewNameLimit = 100000;
// An entry that appears again right after it was removed (another writer racing us) is given up
// after a few tries rather than fought over.
constexpr int kReplaceTries = 4;

// Both fields are widened to 64 bits, so FileIdentity equality is plain device-and-inode equality
// whatever widths stat uses.
FileIdentity IdentityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Fed an lstat mode by Claim, so a symbolic link is named as such and not as what it points to;
// the text goes into Claim's error message.
std::string KindOfEntry(mode_t mode) {
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// The marker goes between the stem and the extension. Example: "movie.mp4" with 3 gives
// "movie(New_3).mp4", and "movie" gives "movie(New_3)". A leading-dot name such as ".hidden" has
// no extension, so it gives ".hidden(New_1)".
std::string NewNameCandidate(const std::string& wanted, int number) {
    const std::filesystem::path path(wanted);
    const std::string extension = path.extension().string();
    const std::string base = wanted.substr(0, wanted.size() - extension.size());
    return base + std::string(kNewNameMarker) + std::to_string(number) + ")" + extension;
}

std::string SystemError(const std::string& name, int code) {
    return name + ": " + std::strerror(code);
}

// A device or a named pipe the user named for one task: opened without blocking (a pipe without
// a reader is refused rather than waited for), then used as it is.
int OpenSpecialFile(const std::string& path, mode_t expectedType, ClaimedOutput& claimed,
                    std::string& error) {
    // O_NOFOLLOW refuses a link swapped in after Claim's lstat. O_NONBLOCK makes a FIFO without a
    // reader fail at once with ENXIO instead of waiting. O_NOCTTY keeps a terminal from becoming
    // the controlling terminal.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error =
            errno == ENXIO ? path + ": a named pipe that nobody reads" : SystemError(path, errno);
        return -1;
    }
    struct stat status {};
    // The fstat of the opened descriptor catches an entry of another type that replaced the one
    // Claim examined.
    if (::fstat(fd, &status) != 0 || (status.st_mode & S_IFMT) != expectedType) {
        ::close(fd);
        error = path + ": changed while it was opened";
        return -1;
    }
    // Blocking mode is restored so that later writes wait on a full pipe instead of failing with
    // EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // isCreated stays false, so RemoveClaimedOutput never deletes a device or pipe opened here.
    claimed = {path, IdentityOf(status), false};
    return fd;
}

} // namespace

std::optional<FileIdentity> IdentityOfFile(const std::string& name) {
    struct stat status {};
    // An empty name gives nullopt without a system call; LocalPathOf turns library names into the
    // path that stat should see.
    if (name.empty() || ::stat(LocalPathOf(name).c_str(), &status) != 0) {
        return std::nullopt;
    }
    return IdentityOf(status);
}

std::optional<FileIdentity> IdentityOfDescriptor(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return IdentityOf(status);
}

void OutputClaims::AddTaken(const FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    taken_.push_back(identity);
}

void OutputClaims::AddTakenFile(const std::string& name) {
    if (const std::optional<FileIdentity> identity = IdentityOfFile(name)) {
        AddTaken(*identity);
    }
}

// Reads taken_ without locking; its only caller, Claim, already holds mutex_.
bool OutputClaims::IsTaken(const FileIdentity& identity,
                           std::span<const FileIdentity> alsoTaken) const {
    return std::find(taken_.begin(), taken_.end(), identity) != taken_.end() ||
           std::find(alsoTaken.begin(), alsoTaken.end(), identity) != alsoTaken.end();
}

// number 0 tries the wanted name itself, and higher numbers try "(New_N)" candidates. replaceTries
// is one budget shared by entries that vanished and files this loop unlinked, so a fifth retry
// fails with EEXIST.
int OutputClaims::Claim(const std::string& wanted, std::span<const FileIdentity> alsoTaken,
                        ClaimedOutput& claimed, std::string& error) {
    std::lock_guard lock(mutex_);
    int replaceTries = 0;
    for (int number = 0; number <= kNewNameLimit;) {
        const std::string candidate = number == 0 ? wanted : NewNameCandidate(wanted, number);
        // With O_EXCL, an existing entry, a symbolic link included, makes the open fail with
        // EEXIST, so the loop goes on to look at what is there.
        const int fd = ::open(candidate.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // If the new file's identity cannot be read, it is closed and unlinked so that no
            // empty stray file stays behind.
            const std::optional<FileIdentity> identity = IdentityOfDescriptor(fd);
            if (!identity) {
                error = SystemError(candidate, errno);
                ::close(fd);
                ::unlink(candidate.c_str());
                return -1;
            }
            // Recorded at once, so a later claim in the batch treats this output as taken and
            // Overwrite will not replace it.
            taken_.push_back(*identity);
            claimed = {candidate, *identity, true};
            return fd;
        }
        // Other errors, such as a missing folder or a refused permission, end the claim without
        // trying numbered names.
        if (errno != EEXIST) {
            error = SystemError(candidate, errno);
            return -1;
        }
        struct stat status {};
        if (::lstat(candidate.c_str(), &status) != 0) {
            // Gone again meanwhile: the same name once more.
            if (++replaceTries > kReplaceTries) {
                error = SystemError(candidate, EEXIST);
                return -1;
            }
            continue;
        }
        // Any entry at a numbered name is kept. Example: "a.mp4" is taken and "a(New_1).mp4"
        // exists, so "a(New_2).mp4" is tried next.
        if (number > 0) {
            // Any entry holds a "(New_N)" name: the next number.
            ++number;
            continue;
        }
        const mode_t type = status.st_mode & S_IFMT;
        // Under every rule, a non-regular entry at the wanted name is an error, not a reason to
        // pick a numbered name. Only Exact writes to a character device or FIFO; block devices are
        // always refused.
        if (type != S_IFREG) {
            if (rule_ == CollisionRule::Exact && (type == S_IFCHR || type == S_IFIFO)) {
                return OpenSpecialFile(candidate, type, claimed, error);
            }
            error = candidate + ": " + KindOfEntry(status.st_mode) +
                    " is in the place of the output file; nothing was written";
            return -1;
        }
        // Identity catches a hard link or another spelling of an input.
        const bool isTaken = IsTaken(IdentityOf(status), alsoTaken);
        if (rule_ == CollisionRule::Exact && isTaken) {
            error = candidate + ": the output file is an input file of this task";
            return -1;
        }
        // NewName always moves on. Overwrite moves on only for a taken file. A taken file under
        // Exact has already failed above.
        if (rule_ == CollisionRule::NewName || isTaken) {
            ++number;
            continue;
        }
        // Replaced: the old file goes, the new one is created exclusively like any other.
        if (++replaceTries > kReplaceTries) {
            error = SystemError(candidate, EEXIST);
            return -1;
        }
        // ENOENT is tolerated because the entry may already be gone. The loop then creates the
        // same name exclusively once more.
        if (::unlink(candidate.c_str()) != 0 && errno != ENOENT) {
            error = SystemError(candidate, errno);
            return -1;
        }
    }
    // Reached once number passes kNewNameLimit.
    error = wanted + ": no free \"(New_N)\" name";
    return -1;
}

bool RemoveClaimedOutput(const ClaimedOutput& claimed, bool onlyIfEmpty) {
    if (!claimed.isCreated || claimed.path.empty()) {
        return false;
    }
    struct stat status {};
    // lstat, so a link now standing at the path is never followed. The identity must still be the
    // one the claim recorded.
    if (::lstat(claimed.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        IdentityOf(status) != claimed.identity) {
        return false;
    }
    if (onlyIfEmpty && status.st_size != 0) {
        return false;
    }
    return ::unlink(claimed.path.c_str()) == 0;
}

} // namespace talvoro
