// The engine's preview window in the Qt program: a small tool window that stays on top of the
// others, shows a task's converted picture at its top-left corner with the picture's time as its
// caption, and is dragged by its client area. Closing it ends that task's preview only.
//
// The engine makes, draws and destroys these windows on the UI thread (Previewer.h); the program
// installs the factory at start-up with ScopedPreviewWindows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "Previewer.h"

namespace talvoro {

class PreviewWindow final : public QWidget, public PreviewSurface {
    Q_OBJECT
public:
    // A window whose client area is `width` x `height`, centred on the screen; `onClosed` runs
    // when the user closes it.
    PreviewWindow(int width, int height, std::function<void()> onClosed);
    ~PreviewWindow() override;

    void ShowPicture(const TBitmap& bitmap, const std::string& caption) override;

    // The picture shown last (for tests and repaints).
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> onClosed_;
    QImage picture_;
    // Where the left button went down, relative to the window, while dragging by hand (when the
    // window system does not move the window itself).
    QPoint dragOffset_;
    bool isDragging_ = false;
};

class PreviewWindowFactoryQt final : public PreviewWindowFactory {
public:
    std::unique_ptr<PreviewSurface> CreatePreviewWindow(int width, int height,
                                                        std::function<void()> onClosed) override;
};

// Installs the Qt preview windows for the engine while it lives (create after the QApplication).
class ScopedPreviewWindows {
public:
    ScopedPreviewWindows();
    ~ScopedPreviewWindows();
    ScopedPreviewWindows(const ScopedPreviewWindows&) = delete;
    ScopedPreviewWindows& operator=(const ScopedPreviewWindows&) = delete;
};

} // namespace talvoro
