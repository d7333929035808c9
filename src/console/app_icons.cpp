/*
 * Paints the pictures of the server's state in code instead of loading image files. DrawStateIcon
 * makes one picture, a rounded tile in the state's colour with white shapes on it; StateIcon
 * gathers such pictures at several sizes into one QIcon, and TStateIcons builds its icons up front
 * so that a later lookup draws nothing. QPixmap needs a QGuiApplication, so StateIcon and
 * TStateIcons can only be used once one exists.
 */
#include "console/app_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace halvik {

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QColor Background(TStateIcon state) {
    switch (state) {
        case TStateIcon::Active:
            return QColor(0x1f, 0x8a, 0x3e);
        case TStateIcon::Idle:
            return QColor(0x23, 0x5f, 0xb0);
        case TStateIcon::Stopped:
            break;
    }
    // Stopped leaves the switch by its break and gets this grey, as would a value outside the
    // enum.
    return QColor(0x6b, 0x6b, 0x6b);
}

// An arrow filling box, pointing up or down.
QPainterPath Arrow(const QRectF& box, bool up) {
    // The shaft is 36% of the width, centred on cx, and the head takes half the height. In a box
    // 34 wide and 62 high the shaft is about 12 wide and the head 31 high.
    const double shaft = box.width() * 0.36;
    const double head = box.height() * 0.5;
    QPainterPath path;
    const double cx = box.center().x();
    if (up) {
        path.moveTo(cx, box.top());
        path.lineTo(box.right(), box.top() + head);
        path.lineTo(cx + shaft / 2, box.top() + head);
        path.lineTo(cx + shaft / 2, box.bottom());
        path.lineTo(cx - shaft / 2, box.bottom());
        path.lineTo(cx - shaft / 2, box.top() + head);
        path.lineTo(box.left(), box.top() + head);
    } else {
        path.moveTo(cx, box.bottom());
        path.lineTo(box.right(), box.bottom() - head);
        path.lineTo(cx + shaft / 2, box.bottom() - head);
        path.lineTo(cx + shaft / 2, box.top());
        path.lineTo(cx - shaft / 2, box.top());
        path.lineTo(cx - shaft / 2, box.bottom() - head);
        path.lineTo(box.left(), box.bottom() - head);
    }
    path.closeSubpath();
    return path;
}

}  // namespace

QImage DrawStateIcon(TStateIcon state, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // The half-pixel inset puts the centre line of a one-pixel outline in the middle of the edge
    // pixels, so it stays crisp and inside the image.
    const QRectF tile(0.5, 0.5, s - 1, s - 1);
    // The outline grows with the icon but never drops below one pixel: 16 / 24 gives 1, 48 / 24
    // gives 2.
    painter.setPen(QPen(Background(state).darker(140), std::max(1.0, s / 24)));
    painter.setBrush(Background(state));
    painter.drawRoundedRect(tile, s * 0.18, s * 0.18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    if (state == TStateIcon::Stopped) {
        const double side = s * 0.44;
        painter.drawRect(QRectF((s - side) / 2, (s - side) / 2, side, side));
    } else {
        // Up and down arrows side by side: files going both ways.
        const double w = s * 0.34;
        const double h = s * 0.62;
        const double top = (s - h) / 2;
        painter.drawPath(Arrow(QRectF(s * 0.13, top, w, h), true));
        // Mirrors the left arrow's margin. At size 100 the arrows span 13 to 47 and 53 to 87,
        // which leaves a gap of 6 between them.
        painter.drawPath(Arrow(QRectF(s - s * 0.13 - w, top, w, h), false));
    }
    return image;
}

QIcon StateIcon(TStateIcon state) {
    QIcon icon;
    for (int size : kSizes) {
        icon.addPixmap(QPixmap::fromImage(DrawStateIcon(state, size)));
    }
    return icon;
}

TStateIcons::TStateIcons() {
    for (TStateIcon state : {TStateIcon::Active, TStateIcon::Stopped, TStateIcon::Idle}) {
        // The enum's value is the index, as in Of(), so the order of the list above does not
        // matter; a new state needs a larger array and an entry in that list.
        icons_[static_cast<int>(state)] = StateIcon(state);
    }
}

const char* StateIconName(TStateIcon state) {
    switch (state) {
        case TStateIcon::Active:
            return "Icon1";
        case TStateIcon::Stopped:
            return "Icon2";
        case TStateIcon::Idle:
            break;
    }
    return "Icon3";
}

}  // namespace halvik
