#include "ModProgress.h"

#include "ModLanguage.h"

#include <QFont>
#include <QPainter>
#include <QPen>

namespace {

constexpr int kSixteenthsPerDegree = 16; // Qt's arc angle unit
constexpr int kHalfTurnSixteenths = 180 * kSixteenthsPerDegree;
constexpr int kValuePointSize = 15;
constexpr int kCaptionPointSize = 11;
constexpr int kMarkPointSize = 12;
constexpr int kMarkWidthPx = 60;
constexpr int kMarkHeightPx = 50;

QString gaugeFontFamily()
{
    return QStringLiteral("微软雅黑");
}

} // namespace

RoundProgress::RoundProgress() = default;

void RoundProgress::setRect(int w_, int h_)
{
    w = w_;
    h = h_;
}

void RoundProgress::setPenWidth(int w_)
{
    arcW = w_;
}

void RoundProgress::parameterUpdate(int p)
{
    // No repaint request: the continuous repainting brings the value on screen.
    percent = p;
}

QPair<int, int> RoundProgress::arcAngles(int percent)
{
    // Real-number angle; start and span are each truncated on their own, so
    // for values not a multiple of 5 the arc stops 1/16 degree short of 9 o'clock.
    const double angle = 180.0 * percent / 100;
    const int start = int((180 - angle) * kSixteenthsPerDegree);
    const int span = int(angle * kSixteenthsPerDegree);
    return {start, span};
}

QRect RoundProgress::ringRect() const
{
    // The pen straddles the path, so the circle is inset by half the pen width.
    return QRect(int(arcW / 2.0), int(arcW / 2.0), int(w), int(h));
}

void RoundProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QPen pen;
    pen.setColor(Qt::gray);
    pen.setWidth(arcW);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    QRect rect = ringRect();
    painter.drawArc(rect, 0, kHalfTurnSixteenths);

    pen.setColor(Qt::green);
    painter.setPen(pen);
    rect = ringRect();
    const QPair<int, int> arc = arcAngles(percent);
    painter.drawArc(rect, arc.first, arc.second);

    QFont font;
    font.setFamily(gaugeFontFamily());
    font.setPointSize(kValuePointSize);
    painter.setFont(font);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawText(rect, Qt::AlignCenter, QString::asprintf("%d%%", percent));

    font.setPointSize(kCaptionPointSize);
    painter.setFont(font);
    painter.setPen(Qt::gray);
    const QRect captionRect(int(arcW / 2.0), int(arcW / 2.0), int(w), int(h / 2.0));
    painter.drawText(captionRect, Qt::AlignCenter, infoUpgrading[LANGUAGE]);

    font.setPointSize(kMarkPointSize);
    painter.setFont(font);
    painter.setPen(Qt::gray);
    const int markTop = int(h * 3 / 5.0);
    painter.drawText(QRect(0, markTop, kMarkWidthPx, kMarkHeightPx), Qt::AlignLeft,
                     QStringLiteral("0%"));
    painter.drawText(QRect(int(w), markTop, kMarkWidthPx, kMarkHeightPx), Qt::AlignLeft,
                     QStringLiteral("100%"));

    // Ask for the next paint: this is what brings a new value or caption
    // language to the screen while the gauge is shown; hidden widgets get none.
    update();
    painter.end();
}
