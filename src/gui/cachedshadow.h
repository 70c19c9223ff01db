#pragma once

#include <QImage>
#include <QObject>

class QGraphicsDropShadowEffect;
class QLabel;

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
class CachedShadow : public QObject
{
    Q_OBJECT

public:
    // target must have a parent and a QGraphicsDropShadowEffect; it owns this.
    explicit CachedShadow(QLabel* target);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QImage& picture(qreal dpr);

    QLabel* target;
    QGraphicsDropShadowEffect* effect;
    QImage cache; // in the parent's coordinates; null until the first paint after a change
};
