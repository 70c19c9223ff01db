#include "cachedshadow.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QTransform>
#include <QWidget>

#include <array>
#include <cmath>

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
            picture = QImage();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Resize) {
        picture = QImage(); // the effect is clipped to the parent
    } else if (event->type() == QEvent::Paint && target->isVisible()) {
        // The parent paints before its children, so the target lands on top.
        auto* parent = static_cast<QWidget*>(watched);
        const qreal dpr = parent->devicePixelRatioF();
        if (picture.isNull() || !qFuzzyCompare(picture.devicePixelRatioF(), dpr))
            make_picture(dpr);
        QPainter painter(parent);
        draw_picture(painter);
    }
    return false;
}

namespace {

// How much of the target's shape the shortened copy keeps at each end of
// an edge: its rounded corners and the reach of the blur (about twice its
// radius) stay whole, and the rest of the edge is alike all along.
constexpr int kept_at_each_end_px = 80;

// The gap taken out of a length of the target: the longest that leaves
// both ends kept and is a whole even number of device pixels; 0 where none
// is, and the picture is made at full size. Qt's blur draws its half-size
// result back at a size rounded from the image's size over the ratio, so
// only at whole ratios is that scaling the same for the shorter copy.
int gap_length(int length, qreal dpr)
{
    if (dpr != std::floor(dpr))
        return 0;
    for (int gap = length - 2 * kept_at_each_end_px; gap > 0; --gap) {
        if (std::fmod(gap * dpr, 2) == 0)
            return gap;
    }
    return 0;
}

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

void CachedShadow::make_picture(qreal dpr)
{
    // A copy of the target, alone in a copy of its parent, each shorter by
    // the gap, drawn through an effect like the target's (Qt's own blur, so
    // the shadow looks as it did), and drawn once more without it.
    const QRect card = target->geometry();
    const int gap_x = gap_length(card.width(), dpr);
    const int gap_y = gap_length(card.height(), dpr);
    QWidget host;
    host.resize(target->parentWidget()->size() - QSize(gap_x, gap_y));
    QLabel copy(&host);
    copy.setGeometry(card.adjusted(0, 0, -gap_x, -gap_y));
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
    picture = under(with_shadow, draw());
    // The seam in the middle of the shortened card, where each column (row)
    // is like its neighbours.
    const QRect kept = copy.geometry();
    seam = QPoint(int((kept.x() + kept.width() / 2) * dpr), int((kept.y() + kept.height() / 2) * dpr));
    gap = QSize(qRound(gap_x * dpr), qRound(gap_y * dpr));
}

void CachedShadow::draw_picture(QPainter& painter) const
{
    // In device pixels, so that every piece lands on whole pixels.
    const qreal dpr = picture.devicePixelRatioF();
    painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
    // The picture's columns (rows) before the seam, the seam's repeated over
    // the gap, and those from the seam on, each as (picture, parent) spans.
    struct Span
    {
        int from, length, to, to_length;
    };
    const auto spans = [](int at, int repeated, int size) {
        return std::array<Span, 3>{Span{0, at, 0, at}, Span{at, 1, at, repeated},
                                   Span{at, size - at, at + repeated, size - at}};
    };
    const auto columns = spans(seam.x(), gap.width(), picture.width());
    const auto rows = spans(seam.y(), gap.height(), picture.height());
    for (const Span& r : rows) {
        for (const Span& c : columns) {
            if (c.to_length <= 0 || r.to_length <= 0)
                continue;
            painter.drawImage(QRect(c.to, r.to, c.to_length, r.to_length), picture,
                              QRect(c.from, r.from, c.length, r.length));
        }
    }
}
