#include "ui/TapeIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace mirel::rec {

QPixmap DrawTape(int index, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 32.0;
    p.scale(s, s);
    // Body and label.
    p.setPen(QPen(QColor(20, 20, 20), 1.2));
    p.setBrush(QColor(45, 45, 60));
    p.drawRoundedRect(QRectF(1.5, 6.5, 29, 19), 2.5, 2.5);
    p.setBrush(QColor(230, 200, 90));
    p.drawRect(QRectF(4, 8.5, 24, 11));
    // Window with the tape between the reels.
    p.setBrush(QColor(25, 25, 25));
    p.drawRoundedRect(QRectF(7, 11, 18, 6), 3, 3);
    // Two reels with three spokes each, turned by the index.
    for (double cx : {11.0, 21.0}) {
        p.save();
        p.translate(cx, 14);
        p.setBrush(QColor(240, 240, 240));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(0, 0), 2.6, 2.6);
        p.rotate(index * 30.0);
        p.setPen(QPen(QColor(200, 30, 30), 1.0));
        for (int k = 0; k < 3; ++k) {
            p.drawLine(QPointF(0, 0), QPointF(0, -2.4));
            p.rotate(120);
        }
        p.restore();
    }
    // The red recording dot blinks with the reels.
    p.setPen(Qt::NoPen);
    p.setBrush(index % 2 == 0 ? QColor(230, 30, 30) : QColor(120, 20, 20));
    p.drawEllipse(QPointF(16, 22.5), 1.8, 1.8);
    return pm;
}

std::array<QIcon, 4> MakeTapeIcons() {
    std::array<QIcon, 4> icons;
    for (int i = 0; i < 4; ++i) {
        QIcon ic;
        for (int sz : {16, 22, 32, 48, 64}) ic.addPixmap(DrawTape(i, sz));
        icons[static_cast<size_t>(i)] = ic;
    }
    return icons;
}

} // namespace mirel::rec
