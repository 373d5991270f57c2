// Where the tests find their media and put their output.
#pragma once

#include <filesystem>
#include <string>

namespace talvoro::testing {

// ../shared/media beside the checkout (TALVORO_SHARED_MEDIA), or an empty path when it is absent:
// suites over it skip cleanly on a user's fresh clone.
std::filesystem::path SharedMediaDir();

// The file `name` of the shared media folder, or an empty path when the folder or file is absent.
std::filesystem::path SharedMedia(const std::string& name);

// The folder generated fixtures are cached in (TALVORO_FIXTURE_DIR, else a folder under /tmp).
std::filesystem::path FixtureDir();

// A fresh folder removed with everything in it when the object goes.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace talvoro::testing

// Skips the current test when a shared media file is missing.
#define TALVORO_REQUIRE_SHARED_MEDIA(path)                                                         \
    do {                                                                                           \
        if ((path).empty()) {                                                                      \
            GTEST_SKIP() << "../shared/media is not present";                                      \
        }                                                                                          \
    } while (0)
