#include "cachedshadow.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QWidget>

CachedShadow::CachedShadow(QLabel* target_)
    : QObject(target_),
      target(target_),
      effect(qobject_cast<QGraphicsDropShadowEffect*>(target_->graphicsEffect()))
{
    Q_ASSERT(effect && target->parentWidget());
    effect->setEnabled(false);
    target->installEventFilter(this);
    target->parentWidget()->installEventFilter(this);
}

bool CachedShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::StyleChange:
            cache = QImage();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Resize) {
        cache = QImage(); // the effect is clipped to the parent
    } else if (event->type() == QEvent::Paint && target->isVisible()) {
        // The parent paints before its children, so the target lands on top.
        auto* parent = static_cast<QWidget*>(watched);
        QPainter painter(parent);
        painter.drawImage(0, 0, picture(parent->devicePixelRatioF()));
    }
    return false;
}

namespace {

// What has to lie under `top` so that `top` painted over it gives `both`:
// solved per pixel from both = top + under * (1 - alpha of top), all
// premultiplied; where `top` is opaque, nothing shows and nothing is needed.
QImage under(const QImage& both, const QImage& top)
{
    QImage out(both.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(both.devicePixelRatioF());
    for (int y = 0; y < both.height(); ++y) {
        const auto* b = reinterpret_cast<const QRgb*>(both.constScanLine(y));
        const auto* t = reinterpret_cast<const QRgb*>(top.constScanLine(y));
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < both.width(); ++x) {
            const int a = qAlpha(t[x]);
            if (a == 0) {
                o[x] = b[x];
                continue;
            }
            if (a == 255) {
                o[x] = 0;
                continue;
            }
            const auto solve = [a](int bv, int tv) {
                return qBound(0, ((bv - tv) * 255 + (255 - a) / 2) / (255 - a), 255);
            };
            const int oa = solve(qAlpha(b[x]), a);
            o[x] = qRgba(qMin(solve(qRed(b[x]), qRed(t[x])), oa), qMin(solve(qGreen(b[x]), qGreen(t[x])), oa),
                         qMin(solve(qBlue(b[x]), qBlue(t[x])), oa), oa);
        }
    }
    return out;
}

} // namespace

const QImage& CachedShadow::picture(qreal dpr)
{
    if (!cache.isNull() && qFuzzyCompare(cache.devicePixelRatioF(), dpr))
        return cache;
    // A copy of the target, alone in a copy of its parent, drawn through an
    // effect like the target's (Qt's own blur, so the shadow looks as it
    // did), and drawn once more without it.
    QWidget host;
    host.resize(target->parentWidget()->size());
    QLabel copy(&host);
    copy.setGeometry(target->geometry());
    copy.setStyleSheet(target->styleSheet());
    auto* shadow = new QGraphicsDropShadowEffect(&copy);
    shadow->setOffset(effect->offset());
    shadow->setBlurRadius(effect->blurRadius());
    shadow->setColor(effect->color());
    copy.setGraphicsEffect(shadow);

    const auto draw = [&host, dpr] {
        QImage image(host.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage with_shadow = draw();
    shadow->setEnabled(false);
    cache = under(with_shadow, draw());
    return cache;
}
