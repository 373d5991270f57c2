/*
 * A small on-top tool window for the engine's previews. It copies each BGR picture it gets, draws
 * it unscaled at the top-left over a black fill, and shows the caption as the window title. It can
 * be dragged by its client area and reports its closing through a callback. Dragging first asks
 * the window system to move the window; press, move and release track the offset by hand only when
 * that request fails. ScopedPreviewWindows installs the Qt factory when it is constructed and
 * installs null when it is destroyed.
 */
#include "PreviewWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace talvoro {

// CustomizeWindowHint turns off the default title-bar decorations, so only the title, system menu
// and close button listed here are requested.
PreviewWindow::PreviewWindow(int width, int height, std::function<void()> onClosed)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      onClosed_(std::move(onClosed)) {
    setObjectName(QStringLiteral("PreviewWindow"));
    setAccessibleName(QStringLiteral("预览"));
    // paintEvent fills the whole client area itself, so Qt need not clear the background before
    // each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(width, height);
    // Without a primary screen the window keeps its default position. Otherwise its centre is
    // placed on the available area's centre, e.g. for 640x360 the offset subtracted from that
    // centre is (320,180).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(width / 2, height / 2));
    }
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::ShowPicture(const TBitmap& bitmap, const std::string& caption) {
    // A copy: the engine reuses the bitmap once this returns.
    picture_ = QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                      QImage::Format_BGR888)
                   .copy();
    setWindowTitle(QString::fromStdString(caption));
    // Only the first picture shows the window; later ones only schedule a repaint through
    // update().
    if (!isVisible()) {
        show();
    }
    update();
}

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // The picture is not scaled: a smaller one leaves black to its right and below, and a larger
    // one is clipped.
    painter.drawImage(QPoint(0, 0), picture_);
}

void PreviewWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // As a press on the caption: the window system moves the window where it can.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
        return;
    }
    isDragging_ = true;
    dragOffset_ = event->position().toPoint();
}

void PreviewWindow::mouseMoveEvent(QMouseEvent* event) {
    if (isDragging_) {
        // Keeps the grabbed point under the cursor, e.g. pressed at (10,5) and now at global
        // (500,300), the window moves to (490,295).
        move(event->globalPosition().toPoint() - dragOffset_);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void PreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
    // Any release ends a manual drag, even one for another button.
    isDragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (onClosed_) {
        onClosed_();
    }
}

std::unique_ptr<PreviewSurface>
PreviewWindowFactoryQt::CreatePreviewWindow(int width, int height, std::function<void()> onClosed) {
    // Each call makes a separate window; the caller owns it through the returned pointer.
    return std::make_unique<PreviewWindow>(width, height, std::move(onClosed));
}

ScopedPreviewWindows::ScopedPreviewWindows() {
    InstallPreviewWindowFactory(std::make_shared<PreviewWindowFactoryQt>());
}

ScopedPreviewWindows::~ScopedPreviewWindows() {
    InstallPreviewWindowFactory(nullptr);
}

} // namespace talvoro
