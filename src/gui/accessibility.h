#pragma once

#include <QElapsedTimer>
#include <QTimer>

class QWidget;

// What the windows show to assistive technology (AT-SPI on Linux, UI
// Automation on Windows) beyond what Qt's own interfaces give.
namespace accessibility {

// Installs the interfaces of the plain containers (their children in reading
// order, top to bottom and then left to right, without those marked silent);
// the gauge installs its own (a progress bar with a value). Once is enough;
// later calls do nothing. Call before the first window is built.
void install();

// Leaves w out of its container's children as assistive technology sees
// them: for what shows nothing to read (a background, a covered strip, a
// separator, a picture whose text stands beside it).
void silence(QWidget* w);

// Tells assistive technology of a widget's changing value without flooding
// speech: at most one event per interval, the latest value always sent last.
class ValueEvents
{
public:
    static constexpr int interval_ms = 250;

    explicit ValueEvents(QWidget* source);
    void changed(int value);

private:
    void send();

    QWidget* source;
    QTimer pending; // runs while a change waits for the interval to pass
    QElapsedTimer since_sent;
    int value = 0;
    int sent_value = 0;
};

} // namespace accessibility
