// Inputs a user may be handed that must not reach beyond themselves: playlists of each kind under
// video extensions (pointing at a local media file and at a loopback address), a named pipe,
// a device, broken links, an empty file, a folder, and real media under awkward names. The
// logic and command-line suites run every front door over the same table.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::testing {

// A TCP listener on 127.0.0.1 that never answers; it only tells whether anybody connected.
class LoopbackWitness {
public:
    LoopbackWitness();
    ~LoopbackWitness();
    LoopbackWitness(const LoopbackWitness&) = delete;
    LoopbackWitness& operator=(const LoopbackWitness&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:PORT/NAME".
    std::string Url(const std::string& name) const;
    // True once a connection was made (checked without waiting).
    bool WasContacted();

private:
    int socket_ = -1;
    int port_ = 0;
    bool isContacted_ = false;
};

struct HostileInput {
    std::string label;
    // The name as a user would type it (a relative name when `isRelative`, else absolute).
    std::string name;
    bool isRelative = false;
    // Real media under an awkward name: converted as the plain file it is.
    bool isMedia = false;
    // For refused inputs, a text the message must hold besides the file's name (may be empty).
    std::string reason;
};

// Makes every input of the table in `folder` (relative names relative to it) from `media`, a
// short real media file; playlists point at a copy of it and at `witness`. `withRelative`
// includes the names that only a command line gives ("pipe:0", "file:clip.mp4").
std::vector<HostileInput> MakeHostileInputs(const std::filesystem::path& folder,
                                            const std::filesystem::path& media,
                                            const LoopbackWitness& witness, bool withRelative);

} // namespace talvoro::testing
