// A button drawn as a picture: a normal picture, a highlighted one while the mouse is over it,
// and no frame. The hint is its tooltip, status-bar text and accessible name.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace talvoro {

class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PictureButton(QWidget* parent = nullptr);

    void SetPictures(const QPixmap& normal, const QPixmap& highlighted);
    // Shows the highlighted picture whatever the mouse does (a menu of the button is open).
    void SetHeld(bool isHeld);
    bool IsHighlighted() const { return isHeld_ || underMouse(); }

    QSize sizeHint() const override;

signals:
    // Any mouse button pressed on the picture, with where (global position); Space or Return
    // press it from the keyboard as the left button at its lower left corner.
    void mousePressed(Qt::MouseButton button, QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap normal_;
    QPixmap highlighted_;
    bool isHeld_ = false;
};

// The preview buttons' pictures, drawn here so that they match any skin's light or dark frame:
// "play", "pause", "stop", "sound", "mute", "camera", "settings". `isHighlighted` gives the
// brighter picture shown under the mouse.
QPixmap PreviewButtonPicture(const QString& name, QSize size, bool isHighlighted);

} // namespace talvoro
