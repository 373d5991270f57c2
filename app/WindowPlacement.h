// Placing the small windows the way the old desktop did: centred on the screen they open on,
// whatever their parent.
#pragma once

#include <algorithm>

#include <QGuiApplication>
#include <QLayout>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace talvoro {

inline void CentreOnDesktop(QWidget& window) {
    const QScreen* screen =
        window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

// Keeps a dialog at its designed size while its contents fit into it, else at the size they need
// (a large system font, a scale factor, a skin's padding): no text of it is ever cut. Call it
// again whenever the texts or the skin change.
inline void FitDesignedSize(QWidget& window, QSize designed) {
    QSize needed = designed;
    if (QLayout* layout = window.layout()) {
        layout->activate();
        needed = needed.expandedTo(layout->totalMinimumSize());
        if (layout->hasHeightForWidth()) {
            needed.setHeight(
                std::max(needed.height(), layout->totalHeightForWidth(needed.width())));
        }
    }
    window.setFixedSize(needed);
}

} // namespace talvoro
