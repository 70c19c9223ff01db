#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace {

const char* const silent_property = "kestSilent";

// The widgets are placed by absolute geometry and were made in an order of
// their own, so Qt's order of children (the order of making) reads the
// title after the steps and the warning before the gauge. This container
// gives its children as the eye reads them, and leaves out the silent ones.
// A named container is a pane, so that its name is read as the context of
// what it holds.
class ReadingOrderView : public QAccessibleWidget
{
public:
    explicit ReadingOrderView(QWidget* w, QAccessible::Role role = QAccessible::Client)
        : QAccessibleWidget(w, role)
    {
    }

    QAccessible::Role role() const override
    {
        const QAccessible::Role own = QAccessibleWidget::role();
        if (own == QAccessible::Client && !widget()->accessibleName().isEmpty())
            return QAccessible::Pane;
        return own;
    }

    int childCount() const override { return int(readable().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> children = readable();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(readable().indexOf(static_cast<QWidget*>(child->object())));
    }

private:
    QList<QWidget*> readable() const
    {
        QList<QWidget*> out;
        for (QObject* o : widget()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && !w->isWindow() && !w->property(silent_property).toBool())
                out.append(w);
        }
        std::stable_sort(out.begin(), out.end(), [](const QWidget* a, const QWidget* b) {
            const QRect ra = a->geometry();
            const QRect rb = b->geometry();
            return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
        });
        return out;
    }
};

// Asked for each class of an object from the most derived up; the first
// interface returned is the object's. "QWidget" is reached by plain
// containers, and by any widget whose classes Qt has no interface for.
QAccessibleInterface* factory(const QString& class_name, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    if (class_name == QLatin1String("LoginWindow"))
        return new ReadingOrderView(w, QAccessible::Dialog);
    if (class_name == QLatin1String("QWidget"))
        return new ReadingOrderView(w);
    return nullptr;
}

} // namespace

namespace accessibility {

void install()
{
    // Qt keeps each factory once, and asks the last installed first.
    QAccessible::installFactory(factory);
}

void silence(QWidget* w)
{
    w->setProperty(silent_property, true);
}

ValueEvents::ValueEvents(QWidget* source_)
    : source(source_)
{
    pending.setSingleShot(true);
    pending.setTimerType(Qt::PreciseTimer); // never early: the interval is a floor
    QObject::connect(&pending, &QTimer::timeout, source, [this] { send(); });
}

void ValueEvents::changed(int value_)
{
    value = value_;
    // With no assistive technology listening, nothing is sent or timed.
    if (!QAccessible::isActive() || pending.isActive())
        return;
    const qint64 waited = since_sent.isValid() ? since_sent.elapsed() : qint64(interval_ms);
    if (waited >= interval_ms)
        send();
    else
        pending.start(int(interval_ms - waited));
}

void ValueEvents::send()
{
    if (value == sent_value)
        return;
    sent_value = value;
    since_sent.start();
    QAccessibleValueChangeEvent event(source, value);
    QAccessible::updateAccessibility(&event);
}

} // namespace accessibility
