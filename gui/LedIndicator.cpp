/*
 * Paints a round lamp in the current colour, with a darker rim and a white highlight; setColor
 * repaints only when the colour actually changes.
 */
#include "gui/LedIndicator.h"

#include <QPainter>
#include <QRadialGradient>

namespace voltaris {

LedIndicator::LedIndicator(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void LedIndicator::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void LedIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the 16x16 size hint, side is 14, so the circle spans 1 to 15 and its rim stays inside the
    // widget.
    const qreal side = qMin(width(), height()) - 2.0;
    const QRectF r((width() - side) / 2.0, (height() - side) / 2.0, side, side);

    p.setPen(QPen(color_.darker(230), 1.2));
    p.setBrush(color_);
    p.drawEllipse(r);

    // The highlight's centre lies up and to the left of the middle, with a radius of half the side
    // (7 px at 14), fading from part-opaque white to clear.
    QRadialGradient shine(r.center() - QPointF(side * 0.18, side * 0.2), side * 0.5);
    shine.setColorAt(0.0, QColor(255, 255, 255, 170));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
}

}  // namespace voltaris
