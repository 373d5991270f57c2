#include "FrameHook.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "LogRouter.h"
#include "OptionValues.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace talvoro {

namespace {

// Module libraries loaded so far, by the path the command line gave. Kept for the life of the
// process: a module's code may still be referenced (its context, a thread it started) after its
// task has released it, and loading it again for the next task costs nothing this way. Paths
// are compared exactly, as the file system compares them.
struct LoadedLibrary {
    std::string path;
    void* handle = nullptr;
};

std::mutex libraryCacheMutex;
std::vector<LoadedLibrary>& LibraryCache() {
    static std::vector<LoadedLibrary> cache;
    return cache;
}

// The cached library, loading it on first use; null after logging the loader's reason.
void* LoadModuleLibrary(const std::string& path, const void* sender) {
    std::lock_guard lock(libraryCacheMutex);
    std::vector<LoadedLibrary>& cache = LibraryCache();
    const auto cached = std::find_if(
        cache.begin(), cache.end(), [&](const LoadedLibrary& entry) { return entry.path == path; });
    if (cached != cache.end()) {
        return cached->handle;
    }
    // The current folder and the search path stay as they are: other tasks run at the same time
    // and resolve their relative names against them. A module finds its own libraries through
    // its RUNPATH.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        LogMessage(sender, llError, reason != nullptr ? reason : path + ": cannot be loaded");
        return nullptr;
    }
    cache.push_back({path, handle});
    return handle;
}

template <typename Function> Function FindEntryPoint(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

std::vector<std::string> SplitHookCommandLine(const std::string& text) {
    const bool isBarSeparated = text.find('|') != std::string::npos;
    std::vector<std::string> words;
    std::string word;
    const auto finishWord = [&] {
        std::string finished = isBarSeparated ? TrimBlanks(word) : word;
        if (!finished.empty()) {
            words.push_back(std::move(finished));
        }
        word.clear();
    };
    for (const char c : text) {
        const bool isSeparator = isBarSeparated ? c == '|' : (c == ' ' || c == '\t');
        if (isSeparator) {
            finishWord();
        } else {
            word.push_back(c);
        }
    }
    finishWord();
    return words;
}

int HookModuleList::Add(const std::string& commandLine, const void* sender) {
    std::vector<std::string> words = SplitHookCommandLine(commandLine);
    if (words.empty()) {
        return AVERROR(ENOENT);
    }
    if (words.size() > static_cast<size_t>(kMaxHookWords)) {
        LogMessageFmt(sender, llError, "Too many words in the hook command line (%d; at most %d)",
                      static_cast<int>(words.size()), kMaxHookWords);
        return AVERROR(E2BIG);
    }
    const std::string& path = words.front();
    void* library = LoadModuleLibrary(path, sender);
    if (library == nullptr) {
        return -1;
    }

    Entry entry;
    try {
        entry.words = std::move(words);
        for (std::string& word : entry.words) {
            entry.arguments.push_back(word.data());
        }
        entry.arguments.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    entry.configure = FindEntryPoint<HookConfigureFunction>(library, "Configure");
    entry.process = FindEntryPoint<HookProcessFunction>(library, "Process");
    entry.release = FindEntryPoint<HookReleaseFunction>(library, "Release");
    const int wordCount = static_cast<int>(entry.words.size());
    if (entry.process == nullptr) {
        LogMessageFmt(sender, llError, "Failed to find Process entrypoint in %s", path.c_str());
        return AVERROR(ENOENT);
    }
    if (entry.configure == nullptr && wordCount > 1) {
        LogMessageFmt(sender, llError, "Failed to find Configure entrypoint in %s", path.c_str());
        return AVERROR(ENOENT);
    }
    if (entry.configure != nullptr &&
        entry.configure(&entry.context, wordCount, entry.arguments.data()) != 0) {
        LogMessageFmt(sender, llError, "Failed to Configure %s", path.c_str());
        // A module may have made its context before it failed; nobody else would release it.
        if (entry.release != nullptr && entry.context != nullptr) {
            entry.release(entry.context);
        }
        return AVERROR(EINVAL);
    }
    // Moving the entry keeps the words' buffers where Configure saw them.
    entries_.push_back(std::move(entry));
    return 0;
}

void HookModuleList::Process(AVFrame* picture, int64_t ptsUs) {
    if (!IsActive()) {
        return;
    }
    HookPicture planes{};
    for (int plane = 0; plane < 4; ++plane) {
        planes.data[plane] = picture->data[plane];
        planes.linesize[plane] = picture->linesize[plane];
    }
    for (const Entry& entry : entries_) {
        entry.process(entry.context, &planes, picture->format, picture->width, picture->height,
                      ptsUs);
    }
}

void HookModuleList::Release() {
    for (const Entry& entry : entries_) {
        if (entry.release != nullptr) {
            entry.release(entry.context);
        }
    }
    entries_.clear();
    isSwitchedOff_ = false;
}

bool BitmapToPicture(TBitmapConverter& converter, AVFrame* picture) {
    TBitmap& bitmap = *converter.Bitmap;
    const int height = picture->height;
    const int width = picture->width;
    // The converter copied the picture's own rows when they were packed BGR already.
    const bool isPictureItself = converter.Source.data[0] == picture->data[0];
    uint8_t* targetRow = isPictureItself ? picture->data[0] : converter.Picture.data[0];
    const int targetStride = isPictureItself ? picture->linesize[0] : converter.Picture.linesize[0];
    {
        const auto lock = bitmap.Lock();
        const auto bytesPerRow = static_cast<size_t>(std::min(targetStride, bitmap.Stride()));
        for (int row = 0; row < height; ++row) {
            std::memcpy(targetRow, bitmap.ScanLine(row), bytesPerRow);
            targetRow += targetStride;
        }
    }
    if (isPictureItself) {
        return true;
    }
    // Also for a packed BGR picture that needed converting (odd size, other row length): the
    // rows went into the converter's buffer, not into the picture.
    converter.FromRgbContext.reset(sws_getCachedContext(
        converter.FromRgbContext.release(), width, height, converter.TargetPixelFormat, width,
        height, static_cast<AVPixelFormat>(picture->format), SWS_BICUBIC | SWS_ACCURATE_RND,
        nullptr, nullptr, nullptr));
    if (!converter.FromRgbContext) {
        return false;
    }
    sws_scale(converter.FromRgbContext.get(), converter.Picture.data.data(),
              converter.Picture.linesize.data(), 0, height, picture->data, picture->linesize);
    return true;
}

} // namespace talvoro
