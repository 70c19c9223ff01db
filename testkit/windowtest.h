#pragma once

#include <QDir>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

// Skips the test for want of `why` (a string literal), except under CI (CI
// set and not empty), which installs everything the tests need: there the
// want fails it.
#define KEST_SKIP_UNLESS_CI(why)                                                                   \
    do {                                                                                           \
        if (!qEnvironmentVariableIsEmpty("CI"))                                                    \
            QFAIL("under CI: " why);                                                               \
        QSKIP(why);                                                                                \
    } while (false)

// What the window tests share: their main(), showing a window, a watch that
// acts on a modal dialog once a user could, and pictures of what the X server
// shows compared with what the widgets draw.
namespace windowtest {

// Starts the application as the programs do (windowstart), then runs the
// tests of the object `make_test` gives.
int run(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test);

// Shows `window` and makes it the active window, as a desktop's window
// manager would (Xvfb runs none); false when it never became active.
bool show_active(QWidget* window);

// What the X server shows of `w`'s window (QScreen::grabWindow on xcb): only
// what the repaint manager really put on the screen.
QImage on_screen(QWidget* w);
// What `w` draws when asked to paint afresh (QWidget::grab).
QImage rendered(QWidget* w);
// Empty when the screen shows exactly what `w` renders; otherwise what
// differs. The screen's picture is saved in `folder` as screen_<moment>.png,
// and on a difference also the render and a map of the differences.
QString compare_to_render(QWidget* w, const QString& moment, const QDir& folder);
QString compare_to_render(QWidget* w, const QString& moment); // in the tests' picture folder

// Mean absolute difference of all channels of two pictures of one size, in %
// of full scale.
double difference_percent(const QImage& a, const QImage& b);
// Pictures compared in blocks of 3 x 3 pixels, so that text and edges drawn
// afresh at another scale (differing by a fraction of a pixel everywhere)
// even out, while a cut, grown, blurred, moved or recoloured text or line
// still shows: the share of blocks, in %, one of whose mean channels differs
// by more than a quarter of full scale.
double differing_blocks_percent(const QImage& a, const QImage& b);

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
