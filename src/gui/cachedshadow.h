#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QSize>

class QGraphicsDropShadowEffect;
class QLabel;
class QPainter;

// Draws a widget's drop shadow from a picture made once, from the widget's
// parent, instead of through the widget's own graphics effect.
//
// Qt repaints a widget with a graphics effect over the bounding rectangle of
// the region being repainted, but the widgets stacked above it only over the
// region itself. For the white card, which lies under everything, any region
// that is not one rectangle (a page switch hides and shows widgets all over
// it) left white paint over the title bar, the language list and the lines.
// The effect also blurred the whole card again at every paint, and the gauge
// repaints continuously.
//
// The target keeps its effect, which states the shadow, but disabled. The
// parent draws, once per paint, what has to lie under the target for the
// target, painted over it as usual, to give exactly what the effect drew;
// that picture is made once, from a copy of the target, by Qt's own effect.
//
// Made at the parent's size, the picture took three window-sized images
// and the blur's buffers (at 200 % over 20 MiB at its peak, much of it kept
// by the allocator afterwards). Along the middle of a long straight edge the
// shadow is the same in every column (or row): at whole scale factors the
// copy is made shorter by a gap there, and the parent's columns (rows) in
// the gap repeat the picture's column (row) at the seam. The gap is a whole
// even number of device pixels, so the blur's half-size pass and the
// corners' anti-aliasing fall on the same pixels as at full size.
class CachedShadow : public QObject
{
    Q_OBJECT

public:
    // target must have a parent and a QGraphicsDropShadowEffect; it owns this.
    explicit CachedShadow(QLabel* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void make_picture(qreal dpr);
    void draw_picture(QPainter& painter) const;

    QLabel* target;
    QGraphicsDropShadowEffect* effect;
    // In device pixels. The picture of the shortened copy of the parent; null
    // until the first paint after a change. The parent's columns from
    // seam.x() + gap.width() on are its columns from seam.x() on; the
    // parent's columns in between repeat its column seam.x(). Rows alike.
    QImage picture;
    QPoint seam;
    QSize gap;
};
