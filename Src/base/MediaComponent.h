#pragma once

namespace talvoro {

// Common base of the engine component, the player, the probe and the log router.
class TMediaComponent {
public:
    virtual ~TMediaComponent() = default;
};

} // namespace talvoro
