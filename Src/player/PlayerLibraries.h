// The libraries the player brings to the binder's table.
#pragma once

namespace talvoro {

// Registers the SDL check with the library binder; call before loading the player's set.
// Repeating it is harmless.
void RegisterPlayerLibraries();

} // namespace talvoro
