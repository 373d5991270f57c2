// The program's built-in resources (skins, icons, help page) live in a static library, whose
// resource objects the linker drops unless someone names them; every user calls this first.
#pragma once

namespace talvoro {

// Registers the resources once; safe to call any number of times from the UI thread.
void EnsureResources();

} // namespace talvoro
