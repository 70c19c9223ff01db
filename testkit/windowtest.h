#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

// What the window tests share: their main(), and a watch that acts on a
// modal dialog once a user could.
namespace windowtest {

// Registers the resource bundle, sets up the platform and makes the
// application, substitutes fonts as the programs do, then runs the tests of the object `make_test` gives.
int run(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test);

// Shows `window` and makes it the active window, as a desktop's window
// manager would (Xvfb runs none); false when it never became active.
bool show_active(QWidget* window);

// A dialog run with exec() inside an event's handling has its own modal loop,
// so the test reaches it from a timer rather than from its own flow: `act`
// gets the active modal widget once, the first time one is visible, exposed
// and active, as a user would find it. Xvfb has no window manager to activate
// a dialog, so it is asked to; one that never becomes active is rejected,
// which ends its loop, so that the test fails instead of waiting for ever.
class DialogWatch : public QObject
{
    Q_OBJECT

public:
    explicit DialogWatch(QObject* parent = nullptr);
    // Starts watching; a watch already running is replaced.
    void when_shown(std::function<void(QWidget*)> act);
    void stop();
    bool acted() const { return acted_; }
    // Set when a dialog never became active and was rejected.
    QString failure() const { return failure_; }

private:
    void poll();

    QTimer timer;
    std::function<void(QWidget*)> act_;
    bool acted_ = false;
    int inactive_ms = 0;
    QString failure_;
};

} // namespace windowtest

// The main() of a window test class.
#define KEST_WINDOW_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char** argv)                                                                  \
    {                                                                                                \
        return windowtest::run(argc, argv, [] { return std::unique_ptr<QObject>(new TestClass); }); \
    }
