#include "dropshadow.h"

#include <QGraphicsDropShadowEffect>

namespace {

constexpr qreal shadow_blur_radius_px = 20;

} // namespace

QGraphicsDropShadowEffect* make_drop_shadow(QObject* window)
{
    auto* shadow = new QGraphicsDropShadowEffect(window);
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(shadow_blur_radius_px);
    shadow->setColor(Qt::gray);
    return shadow;
}
