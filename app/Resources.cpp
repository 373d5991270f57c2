#include "Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitDialogResources() {
    Q_INIT_RESOURCE(skins);
    Q_INIT_RESOURCE(icons);
    Q_INIT_RESOURCE(help);
}

namespace talvoro {

void EnsureResources() {
    static const bool isRegistered = [] {
        InitDialogResources();
        return true;
    }();
    (void)isRegistered;
}

} // namespace talvoro
