/*
 * A frameless button drawn from two pixmaps, with IsHighlighted choosing which one paintEvent
 * centres in the widget. Hover events plus repaints on enter and leave let the picture follow the
 * pointer. Besides QAbstractButton's own click handling, it emits mousePressed with a global
 * position on every mouse press and on Space, Return or Enter. Callers that act on press, such as
 * a menu, use that signal. PreviewButtonPicture paints round icon pictures by name for these
 * buttons.
 */
#include "PictureButton.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace talvoro {

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab like any other button; without a frame, the focus is drawn in paintEvent.
    setFocusPolicy(Qt::TabFocus);
    // Needed for the widget to receive hover events.
    setAttribute(Qt::WA_Hover);
}

// The normal picture also sets sizeHint; both pictures are repainted at once.
void PictureButton::SetPictures(const QPixmap& normal, const QPixmap& highlighted) {
    normal_ = normal;
    highlighted_ = highlighted;
    update();
}

void PictureButton::SetHeld(bool isHeld) {
    isHeld_ = isHeld;
    update();
}

QSize PictureButton::sizeHint() const {
    // deviceIndependentSize divides by the pixel ratio, so a 50×56 pixmap at ratio 2 hints 25×28,
    // the same as the fallback with no picture.
    return normal_.isNull() ? QSize(25, 28) : normal_.deviceIndependentSize().toSize();
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap& picture = IsHighlighted() ? highlighted_ : normal_;
    if (!picture.isNull()) {
        const QSize size = picture.deviceIndependentSize().toSize();
        // Integer centring: a 25-pixel picture in a 30-pixel widget starts at x = 2.
        painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           picture);
    }
    if (hasFocus()) {
        // A dashed frame in the text colour of whatever skin is worn, visible on light and dark.
        QPen pen(palette().color(QPalette::WindowText), 1, Qt::DashLine);
        painter.setPen(pen);
        // Shrinking by one pixel keeps the right and bottom edges of the 1-pixel frame inside the
        // widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void PictureButton::keyPressEvent(QKeyEvent* event) {
    // A button that acts on press (a menu) is pressed from the keyboard too, below its picture.
    if (!event->isAutoRepeat() &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
         event->key() == Qt::Key_Enter)) {
        // Auto-repeat is ignored, so holding the key emits once. The base class then handles the
        // key as a normal click.
        emit mousePressed(Qt::LeftButton, mapToGlobal(rect().bottomLeft()));
    }
    QAbstractButton::keyPressEvent(event);
}

void PictureButton::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void PictureButton::mousePressEvent(QMouseEvent* event) {
    // Emitted for any mouse button, before the base class starts its own press handling.
    emit mousePressed(event->button(), event->globalPosition().toPoint());
    QAbstractButton::mousePressEvent(event);
}

// Paints a filled disc as wide as the picture less a 2-pixel margin, centred vertically, with a
// white glyph sized in units of its radius. For 25×28, the disc is at (1, 2.5), 23 across, centre
// (12.5, 14), r = 11.5. An unknown name leaves just the disc.
QPixmap PreviewButtonPicture(const QString& name, QSize size, bool isHighlighted) {
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor face = isHighlighted ? QColor(0x3d, 0x8b, 0xfd) : QColor(0x44, 0x4c, 0x56);
    const QColor glyph = Qt::white;
    const QRectF round =
        QRectF(1, (size.height() - size.width()) / 2.0 + 1, size.width() - 2, size.width() - 2);
    // The outline is lighter than the highlighted face and darker than the normal one.
    painter.setPen(QPen(isHighlighted ? face.lighter(130) : face.darker(130), 1));
    painter.setBrush(face);
    painter.drawEllipse(round);
    const QPointF c = round.center();
    const double r = round.width() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(glyph);
    if (name == "play") {
        QPainterPath triangle;
        triangle.moveTo(c.x() - r * 0.3, c.y() - r * 0.45);
        triangle.lineTo(c.x() + r * 0.5, c.y());
        triangle.lineTo(c.x() - r * 0.3, c.y() + r * 0.45);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    } else if (name == "pause") {
        painter.drawRect(QRectF(c.x() - r * 0.4, c.y() - r * 0.4, r * 0.28, r * 0.8));
        painter.drawRect(QRectF(c.x() + r * 0.12, c.y() - r * 0.4, r * 0.28, r * 0.8));
    } else if (name == "stop") {
        painter.drawRect(QRectF(c.x() - r * 0.38, c.y() - r * 0.38, r * 0.76, r * 0.76));
    } else if (name == "sound" || name == "mute") {
        QPainterPath speaker;
        speaker.moveTo(c.x() - r * 0.55, c.y() - r * 0.18);
        speaker.lineTo(c.x() - r * 0.3, c.y() - r * 0.18);
        speaker.lineTo(c.x() + r * 0.05, c.y() - r * 0.48);
        speaker.lineTo(c.x() + r * 0.05, c.y() + r * 0.48);
        speaker.lineTo(c.x() - r * 0.3, c.y() + r * 0.18);
        speaker.lineTo(c.x() - r * 0.55, c.y() + r * 0.18);
        speaker.closeSubpath();
        painter.drawPath(speaker);
        painter.setBrush(Qt::NoBrush);
        if (name == "sound") {
            painter.setPen(QPen(glyph, 1.4));
            // Angles are in sixteenths of a degree: each arc runs from −50° to +50°, opening to
            // the right of the speaker.
            painter.drawArc(QRectF(c.x() - r * 0.2, c.y() - r * 0.3, r * 0.6, r * 0.6), -50 * 16,
                            100 * 16);
            painter.drawArc(QRectF(c.x() - r * 0.3, c.y() - r * 0.55, r * 1.0, r * 1.1), -50 * 16,
                            100 * 16);
        } else {
            painter.setPen(QPen(QColor(0xff, 0x6b, 0x6b), 1.6));
            painter.drawLine(QPointF(c.x() + r * 0.2, c.y() - r * 0.25),
                             QPointF(c.x() + r * 0.6, c.y() + r * 0.25));
            painter.drawLine(QPointF(c.x() + r * 0.6, c.y() - r * 0.25),
                             QPointF(c.x() + r * 0.2, c.y() + r * 0.25));
        }
    } else if (name == "camera") {
        painter.drawRoundedRect(QRectF(c.x() - r * 0.6, c.y() - r * 0.3, r * 1.2, r * 0.75), 2, 2);
        painter.drawRect(QRectF(c.x() - r * 0.2, c.y() - r * 0.45, r * 0.4, r * 0.2));
        // A face-coloured disc on the white body draws the lens.
        painter.setBrush(face);
        painter.drawEllipse(QPointF(c.x(), c.y() + r * 0.07), r * 0.24, r * 0.24);
    } else if (name == "settings") {
        painter.setPen(QPen(glyph, r * 0.22, Qt::SolidLine, Qt::RoundCap));
        // Four lines through the centre, each turned a further 45°, give eight spoke ends. save
        // and restore keep each rotation from adding to the next.
        for (int spoke = 0; spoke < 4; ++spoke) {
            painter.save();
            painter.translate(c);
            painter.rotate(45.0 * spoke);
            painter.drawLine(QPointF(-r * 0.55, 0), QPointF(r * 0.55, 0));
            painter.restore();
        }
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(c, r * 0.36, r * 0.36);
        painter.setBrush(face);
        // A face-coloured dot punches the hub of the gear.
        painter.drawEllipse(c, r * 0.15, r * 0.15);
    }
    return picture;
}

} // namespace talvoro
