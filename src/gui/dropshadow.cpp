#include "dropshadow.h"

#include <QGraphicsDropShadowEffect>
#include <QPixmapCache>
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

void keep_no_effect_copies()
{
    // In KiB; a picture's cost is rounded down, so only those under 1 KiB fit.
    QPixmapCache::setCacheLimit(0);
}
