// The media libraries' ready states, and the process-wide codec lock.
//
// FFmpeg and SDL are linked when the program is built, so "loading" a library checks that the
// linked library answers (its version function, with the major version the program was built
// against) and "binding" runs its one-time set-up. What the components rely on stays: a ready
// state per library, set-ups in the library order, the log capture after the utility library,
// the file-name openers after the format library, the library sets of the engine and the player,
// and the error texts. The library folder is kept for the components' pattern but does not
// matter for linked libraries.
//
// Threads: load and unload in the main thread before workers use a library; the queries and
// LastErrMsg may be read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>

namespace talvoro {

// In library order, which is the load order.
enum TLibraryKind : uint8_t {
    libAVCodec,
    libAVDevice,
    libAVFilter,
    libAVFormat,
    libAVUtil,
    libSwScale,
    libMSVCRT, // the C runtime the libraries share (glibc here)
    libSDL,
};
inline constexpr int kLibraryKindCount = 8;

class TLibraryKinds {
public:
    constexpr TLibraryKinds() = default;
    constexpr TLibraryKinds(std::initializer_list<TLibraryKind> kinds) {
        for (const TLibraryKind kind : kinds) {
            bits_ |= Bit(kind);
        }
    }
    constexpr bool Contains(TLibraryKind kind) const { return (bits_ & Bit(kind)) != 0; }
    constexpr bool IsEmpty() const { return bits_ == 0; }
    constexpr TLibraryKinds operator|(TLibraryKinds other) const {
        TLibraryKinds both;
        both.bits_ = bits_ | other.bits_;
        return both;
    }
    constexpr bool operator==(const TLibraryKinds&) const = default;

private:
    static constexpr uint8_t Bit(TLibraryKind kind) { return static_cast<uint8_t>(1u << kind); }
    uint8_t bits_ = 0;
};

// The conversion engine's and transcoder's set; the player needs SDL too. libAVDevice belongs to
// no set.
inline constexpr TLibraryKinds EngineLibrarySet{libAVCodec, libAVFilter, libAVFormat,
                                                libAVUtil,  libSwScale,  libMSVCRT};
inline constexpr TLibraryKinds PlayerLibrarySet = EngineLibrarySet | TLibraryKinds{libSDL};

// One library of the table. `check` returns true when the linked library answers as expected,
// else false with the reason in `reason`; `setup` runs once when the library is bound; `hookUp`
// runs after every successful load of the library (repeating it is harmless).
struct TLibraryItem {
    TLibraryKind kind;
    const char* baseName;
    int version; // major version in the file name, -1 for none
    bool (*check)(std::string& reason);
    void (*setup)();
    void (*hookUp)();
};

// The linked libraries of this build, in library order.
std::span<const TLibraryItem, kLibraryKindCount> LinkedLibraryTable();

class TLibraryBinder {
public:
    // `table` lists every kind once, in library order; it must outlive the binder.
    explicit TLibraryBinder(
        std::span<const TLibraryItem, kLibraryKindCount> table = LinkedLibraryTable());
    TLibraryBinder(const TLibraryBinder&) = delete;
    TLibraryBinder& operator=(const TLibraryBinder&) = delete;

    std::string LibraryPath() const;
    void SetLibraryPath(const std::string& folder);
    std::string LastErrMsg() const;

    // The override when set, else "lib" + base name + ".so." + version (".so" without version).
    std::string LibraryFileName(TLibraryKind kind) const;
    void SetLibraryFileName(TLibraryKind kind, const std::string& fileName);

    bool LoadLibraryItem(TLibraryKind kind);
    // All-or-nothing: at the first failure the libraries this call bound are released again.
    // Throws AssertionFailure for an empty set.
    bool LoadLibrarySet(TLibraryKinds kinds);
    bool IsLoaded(TLibraryKind kind) const;
    // Throws AssertionFailure for an empty set.
    bool AllLoaded(TLibraryKinds kinds) const;
    void UnloadLibrary(TLibraryKind kind);
    // Throws AssertionFailure for an empty set.
    void UnloadLibrarySet(TLibraryKinds kinds);

private:
    // Not "Status": X11 headers, which the player includes, define that name as a macro.
    struct LibraryStatus {
        std::string fileNameOverride;
        bool isLoaded = false; // the linked library answered
        bool isBound = false;  // its set-up has run
    };

    bool LoadLocked(TLibraryKind kind);
    void UnloadLocked(TLibraryKind kind);
    std::string FileNameLocked(TLibraryKind kind) const;

    std::span<const TLibraryItem, kLibraryKindCount> table_;
    mutable std::recursive_mutex mutex_;
    std::array<LibraryStatus, kLibraryKindCount> statuses_;
    std::string libraryPath_;
    std::string lastErrMsg_;
};

// The process's binder.
TLibraryBinder& LibraryBinder();

// SDL is the player's library: the player registers the check of the SDL it was built with, so
// that the rooms below it need no SDL. Until then loading the SDL row fails.
void RegisterSdlCheck(bool (*check)(std::string& reason));

// The process-wide codec lock: held around every decoder and encoder open and close and around
// stream analysis, by the transcoder, the probe and the player. Recursive, so a holder may call
// code that takes it again. It lives until the process ends, so a worker still closing a codec
// during shut-down never meets a destroyed lock.
void LockCodec();
void UnlockCodec();
bool TryLockCodec();

class CodecLockGuard {
public:
    CodecLockGuard() { LockCodec(); }
    ~CodecLockGuard() { UnlockCodec(); }
    CodecLockGuard(const CodecLockGuard&) = delete;
    CodecLockGuard& operator=(const CodecLockGuard&) = delete;
};

} // namespace talvoro
