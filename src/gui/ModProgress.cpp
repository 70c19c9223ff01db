#include "ModProgress.h"

#include "ModLanguage.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QFont>
#include <QPainter>
#include <QPen>

namespace {

constexpr int sixteenths_per_degree = 16; // Qt's arc angle unit
constexpr int half_turn_sixteenths = 180 * sixteenths_per_degree;
constexpr int value_point_size = 15;
constexpr int caption_point_size = 11;
constexpr int mark_point_size = 12;
constexpr int mark_width_px = 60;
constexpr int mark_height_px = 50;

QString gauge_font_family()
{
    return QStringLiteral("微软雅黑");
}

// The gauge as a progress bar: 0 to 100, its value read where it is drawn
// from, read-only (only an update moves it).
class GaugeInterface : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit GaugeInterface(RoundProgress* gauge)
        : QAccessibleWidget(gauge, QAccessible::ProgressBar)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return RoundProgress::valueText(gauge()->value());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return gauge()->value(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    RoundProgress* gauge() const { return static_cast<RoundProgress*>(widget()); }
};

QAccessibleInterface* gauge_factory(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String("RoundProgress") && object && object->isWidgetType())
        return new GaugeInterface(static_cast<RoundProgress*>(object));
    return nullptr;
}

} // namespace

RoundProgress::RoundProgress()
{
    // The gauge's own interface lives here, beside what it reads, so that
    // the containers' interfaces need not know the gauge. Qt keeps each
    // factory once.
    QAccessible::installFactory(gauge_factory);
    accessibility::install();
}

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
    value_events.changed(p);
}

QString RoundProgress::valueText(int percent)
{
    return QString::asprintf("%d%%", percent);
}

QPair<int, int> RoundProgress::arcAngles(int percent)
{
    // Real-number angle; start and span are each truncated on their own, so
    // for values not a multiple of 5 the arc stops 1/16 degree short of 9 o'clock.
    const double angle = 180.0 * percent / 100;
    const int start = int((180 - angle) * sixteenths_per_degree);
    const int span = int(angle * sixteenths_per_degree);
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
    painter.drawArc(rect, 0, half_turn_sixteenths);

    pen.setColor(Qt::green);
    painter.setPen(pen);
    rect = ringRect();
    const QPair<int, int> arc = arcAngles(percent);
    painter.drawArc(rect, arc.first, arc.second);

    QFont font;
    font.setFamily(gauge_font_family());
    font.setPointSize(value_point_size);
    painter.setFont(font);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawText(rect, Qt::AlignCenter, valueText(percent));

    font.setPointSize(caption_point_size);
    painter.setFont(font);
    painter.setPen(Qt::gray);
    const QRect caption_rect(int(arcW / 2.0), int(arcW / 2.0), int(w), int(h / 2.0));
    painter.drawText(caption_rect, Qt::AlignCenter, infoUpgrading[LANGUAGE]);

    font.setPointSize(mark_point_size);
    painter.setFont(font);
    painter.setPen(Qt::gray);
    const int mark_top = int(h * 3 / 5.0);
    painter.drawText(QRect(0, mark_top, mark_width_px, mark_height_px), Qt::AlignLeft,
                     QStringLiteral("0%"));
    painter.drawText(QRect(int(w), mark_top, mark_width_px, mark_height_px), Qt::AlignLeft,
                     QStringLiteral("100%"));

    // Ask for the next paint: this is what brings a new value or caption
    // language to the screen while the gauge is shown; hidden widgets get none.
    update();
    painter.end();
}
