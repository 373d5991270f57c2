/*
 * Finds where tests read and write media: environment variables override build-time defaults,
 * shared media may be absent, and the fixture folder is made on demand. ScopedTempDir owns a
 * randomly named folder and deletes it on destruction.
 */
#include "TestEnvironment.h"

#include <cstdlib>
#include <random>
#include <system_error>

namespace talvoro::testing {

namespace fs = std::filesystem;

fs::path SharedMediaDir() {
    const char* configured = std::getenv("TALVORO_SHARED_MEDIA");
    fs::path dir =
        configured != nullptr ? fs::path(configured) : fs::path(TALVORO_DEFAULT_SHARED_MEDIA);
    // The error_code overloads turn a missing or unreadable folder into an empty path instead of
    // an exception.
    std::error_code error;
    if (fs::is_directory(dir, error)) {
        return fs::weakly_canonical(dir, error);
    }
    return {};
}

fs::path SharedMedia(const std::string& name) {
    const fs::path dir = SharedMediaDir();
    if (dir.empty()) {
        return {};
    }
    std::error_code error;
    const fs::path file = dir / fs::u8path(name);
    return fs::is_regular_file(file, error) ? file : fs::path();
}

fs::path FixtureDir() {
    const char* configured = std::getenv("TALVORO_FIXTURE_DIR");
    fs::path dir =
        configured != nullptr ? fs::path(configured) : fs::path(TALVORO_DEFAULT_FIXTURE_DIR);
    // This overload throws when the folder cannot be made.
    fs::create_directories(dir);
    return dir;
}

ScopedTempDir::ScopedTempDir() {
    std::random_device random;
    for (;;) {
        path_ = fs::temp_directory_path() / ("talvoro-test-" + std::to_string(random()));
        // False means the name exists already, so another random name is tried.
        if (fs::create_directory(path_)) {
            break;
        }
    }
}

ScopedTempDir::~ScopedTempDir() {
    // Destructors must not throw; a failed removal is ignored.
    std::error_code error;
    fs::remove_all(path_, error);
}

} // namespace talvoro::testing
