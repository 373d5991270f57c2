#include "LibraryBinder.h"

#include <atomic>
#include <cstdio>

#include <gnu/libc-version.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include "EngineErrors.h"
#include "LogRouter.h"
#include "UnicodeProtocol.h"

// The media libraries expect masked floating-point exceptions: on x86-64 they use SSE, whose
// exceptions are masked by default, so there is no control word to set or restore.

namespace talvoro {

namespace {

// The only failure left: a linked library that does not answer as expected. The texts for
// missing entry points and variables are gone, since the linker resolves them all at start.
constexpr char kLoadLibraryError[] = "Load library %s error: %s";
constexpr char kEmptySetError[] = "The library set is empty.";
constexpr char kTableOrderError[] = "The library table is not in library order.";

std::string VersionText(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

// The shared libraries carry their major version in their file names, so a mismatch means
// another build of the library was put in place of the one the program was linked with.
template <unsigned (*VersionOf)(), int BuiltMajor> bool CheckMediaLibrary(std::string& reason) {
    const unsigned linked = VersionOf();
    if (static_cast<int>(AV_VERSION_MAJOR(linked)) == BuiltMajor) {
        return true;
    }
    reason = "linked version " + VersionText(linked) + " differs from major version " +
             std::to_string(BuiltMajor) + " the program was built with";
    return false;
}

bool CheckRuntime(std::string& reason) {
    if (gnu_get_libc_version() != nullptr) {
        return true;
    }
    reason = "the C runtime does not report its version";
    return false;
}

std::atomic<bool (*)(std::string&)> gSdlCheck{nullptr};

bool CheckSdl(std::string& reason) {
    if (const auto check = gSdlCheck.load()) {
        return check(reason);
    }
    reason = "the player is not part of this program";
    return false;
}

void SetupDevices() {
    avdevice_register_all();
}

// The codec, filter and format libraries register their parts themselves today.
constexpr TLibraryItem kLinkedLibraries[kLibraryKindCount] = {
    {libAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR,
     CheckMediaLibrary<avcodec_version, LIBAVCODEC_VERSION_MAJOR>, nullptr, nullptr},
    {libAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR,
     CheckMediaLibrary<avdevice_version, LIBAVDEVICE_VERSION_MAJOR>, SetupDevices, nullptr},
    {libAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR,
     CheckMediaLibrary<avfilter_version, LIBAVFILTER_VERSION_MAJOR>, nullptr, nullptr},
    {libAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR,
     CheckMediaLibrary<avformat_version, LIBAVFORMAT_VERSION_MAJOR>, nullptr,
     RegisterUnicodeProtocol},
    {libAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR,
     CheckMediaLibrary<avutil_version, LIBAVUTIL_VERSION_MAJOR>, nullptr, HookLibraryLog},
    {libSwScale, "swscale", LIBSWSCALE_VERSION_MAJOR,
     CheckMediaLibrary<swscale_version, LIBSWSCALE_VERSION_MAJOR>, nullptr, nullptr},
    {libMSVCRT, "c", 6, CheckRuntime, nullptr, nullptr},
    {libSDL, "SDL2-2.0", 0, CheckSdl, nullptr, nullptr},
};

std::string FormatText(const char* format, const std::string& first, const std::string& second) {
    const int length = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, first.c_str(), second.c_str());
    return text;
}

template <typename Visit> void ForEachKind(TLibraryKinds kinds, Visit visit) {
    for (int index = 0; index < kLibraryKindCount; ++index) {
        const auto kind = static_cast<TLibraryKind>(index);
        if (kinds.Contains(kind)) {
            visit(kind);
        }
    }
}

void RequireKinds(TLibraryKinds kinds) {
    if (kinds.IsEmpty()) {
        throw AssertionFailure(kEmptySetError);
    }
}

} // namespace

std::span<const TLibraryItem, kLibraryKindCount> LinkedLibraryTable() {
    return std::span<const TLibraryItem, kLibraryKindCount>(kLinkedLibraries);
}

TLibraryBinder::TLibraryBinder(std::span<const TLibraryItem, kLibraryKindCount> table)
    : table_(table) {
    for (int index = 0; index < kLibraryKindCount; ++index) {
        if (table_[index].kind != index) {
            throw AssertionFailure(kTableOrderError);
        }
    }
}

std::string TLibraryBinder::LibraryPath() const {
    std::lock_guard lock(mutex_);
    return libraryPath_;
}

void TLibraryBinder::SetLibraryPath(const std::string& folder) {
    std::lock_guard lock(mutex_);
    libraryPath_ = folder;
}

std::string TLibraryBinder::LastErrMsg() const {
    std::lock_guard lock(mutex_);
    return lastErrMsg_;
}

std::string TLibraryBinder::LibraryFileName(TLibraryKind kind) const {
    std::lock_guard lock(mutex_);
    return FileNameLocked(kind);
}

void TLibraryBinder::SetLibraryFileName(TLibraryKind kind, const std::string& fileName) {
    std::lock_guard lock(mutex_);
    statuses_[kind].fileNameOverride = fileName;
}

std::string TLibraryBinder::FileNameLocked(TLibraryKind kind) const {
    if (!statuses_[kind].fileNameOverride.empty()) {
        return statuses_[kind].fileNameOverride;
    }
    const TLibraryItem& item = table_[kind];
    std::string name = std::string("lib") + item.baseName + ".so";
    if (item.version >= 0) {
        name += "." + std::to_string(item.version);
    }
    return name;
}

bool TLibraryBinder::LoadLibraryItem(TLibraryKind kind) {
    std::lock_guard lock(mutex_);
    return LoadLocked(kind);
}

bool TLibraryBinder::LoadLocked(TLibraryKind kind) {
    LibraryStatus& status = statuses_[kind];
    const TLibraryItem& item = table_[kind];
    if (!status.isLoaded) {
        std::string reason;
        if (!item.check(reason)) {
            // The folder is left out: a linked library is never looked for there.
            lastErrMsg_ = FormatText(kLoadLibraryError, FileNameLocked(kind), reason);
            return false;
        }
        status.isLoaded = true;
    }
    if (!status.isBound) {
        if (item.setup != nullptr) {
            item.setup();
        }
        status.isBound = true;
    }
    if (item.hookUp != nullptr) {
        item.hookUp();
    }
    return true;
}

bool TLibraryBinder::LoadLibrarySet(TLibraryKinds kinds) {
    RequireKinds(kinds);
    std::lock_guard lock(mutex_);
    // Only what this call bound is released on failure: libraries that another set bound stay
    // ready for the components that use them.
    TLibraryKinds boundHere;
    bool isComplete = true;
    ForEachKind(kinds, [&](TLibraryKind kind) {
        if (!isComplete) {
            return;
        }
        const bool wasReady = statuses_[kind].isLoaded && statuses_[kind].isBound;
        if (!LoadLocked(kind)) {
            isComplete = false;
            return;
        }
        if (!wasReady) {
            boundHere = boundHere | TLibraryKinds{kind};
        }
    });
    if (!isComplete) {
        ForEachKind(boundHere, [&](TLibraryKind kind) { UnloadLocked(kind); });
    }
    return isComplete;
}

bool TLibraryBinder::IsLoaded(TLibraryKind kind) const {
    std::lock_guard lock(mutex_);
    return statuses_[kind].isLoaded && statuses_[kind].isBound;
}

bool TLibraryBinder::AllLoaded(TLibraryKinds kinds) const {
    RequireKinds(kinds);
    std::lock_guard lock(mutex_);
    bool isAllLoaded = true;
    ForEachKind(kinds, [&](TLibraryKind kind) {
        isAllLoaded = isAllLoaded && statuses_[kind].isLoaded && statuses_[kind].isBound;
    });
    return isAllLoaded;
}

void TLibraryBinder::UnloadLibrary(TLibraryKind kind) {
    std::lock_guard lock(mutex_);
    UnloadLocked(kind);
}

void TLibraryBinder::UnloadLocked(TLibraryKind kind) {
    statuses_[kind].isBound = false;
    statuses_[kind].isLoaded = false;
}

void TLibraryBinder::UnloadLibrarySet(TLibraryKinds kinds) {
    RequireKinds(kinds);
    std::lock_guard lock(mutex_);
    ForEachKind(kinds, [&](TLibraryKind kind) { UnloadLocked(kind); });
}

void RegisterSdlCheck(bool (*check)(std::string& reason)) {
    gSdlCheck.store(check);
}

TLibraryBinder& LibraryBinder() {
    // Never destroyed, like the codec lock: a late worker may still ask it during shut-down.
    static auto* binder = new TLibraryBinder;
    return *binder;
}

namespace {
std::recursive_mutex& CodecLock() {
    // Never destroyed: see the header.
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
} // namespace

void LockCodec() {
    CodecLock().lock();
}
void UnlockCodec() {
    CodecLock().unlock();
}
bool TryLockCodec() {
    return CodecLock().try_lock();
}

} // namespace talvoro
