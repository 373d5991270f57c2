// The "unicode:utf8:" name conversion and the path helpers over arbitrary names, under the
// process's 8-bit "C" locale (where names are wrapped). The conversion must be reversible and
// idempotent, and folder plus file name must give the name back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "UnicodeProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvoro;
    const std::string name(reinterpret_cast<const char*>(data), size);

    const std::string libraryName = ToLibraryName(name);
    if (ToLibraryName(libraryName) != libraryName) {
        __builtin_trap(); // a wrapped name is never wrapped twice
    }
    // A name that already carries the scheme is the library's own form: passed on as it is.
    if (!name.starts_with("unicode:")) {
        if (NeedsUnicodeName(name) != HasUnicodeNamePrefix(libraryName)) {
            __builtin_trap();
        }
        if (FromLibraryName(libraryName) != name) {
            __builtin_trap();
        }
    }
    if (PathFolder(name) + PathFileName(name) != name) {
        __builtin_trap();
    }
    const std::string withSeparator = AddPathSeparator(name);
    if (withSeparator.empty() || withSeparator.back() != '/' || PathFileName(withSeparator) != "") {
        __builtin_trap();
    }
    return 0;
}
