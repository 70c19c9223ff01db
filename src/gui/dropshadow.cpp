/*
 * Makes a new effect on each call, since a QGraphicsEffect can serve only one widget; at a ratio
 * of 1.5 the radius becomes 30.
 */
#include "dropshadow.h"

#include <QGraphicsDropShadowEffect>
#include <QWidget>

namespace {

constexpr qreal shadow_blur_radius_px = 20;

} // namespace

QGraphicsDropShadowEffect* make_drop_shadow(QWidget* window)
{
    auto* shadow = new QGraphicsDropShadowEffect(window);
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(shadow_blur_radius_px * window->devicePixelRatioF());
    shadow->setColor(Qt::gray);
    return shadow;
}
