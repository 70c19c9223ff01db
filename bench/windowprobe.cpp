#include "windowprobe.h"

#include "KestUpdate.h"
#include "ModProgress.h"
#include "boxcmd.h"
#include "procstats.h"
#include "systemserialfacility.h"
#include "updateplan.h"
#include "windowbench.h"
#include "windowstart.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstring>
#include <memory>

using std::chrono::milliseconds;

namespace {

constexpr milliseconds settle_time{500};         // after the first frame, before an update run goes on
constexpr quint8 xcb_map_notify = 19;            // X protocol event code of MapNotify
constexpr milliseconds start_page_time{2000};    // idling on the start page, CPU measured
constexpr milliseconds page_settle{300};         // after a page change, before a measurement starts
constexpr milliseconds progress_page_time{2000}; // the progress page shown without an update
constexpr milliseconds dialog_poll_interval{20};
constexpr int gauge_renders = 50; // off-screen paints of the gauge alone, mean reported

// Prints the time of the first MapNotify, then, once start-up has settled,
// the resident memory, and ends the event loop.
class BareWatch : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& type, void* message, native_event_result*) override
    {
        if (mapped || !is_map_notify(type, message))
            return false;
        mapped = true;
        std::printf("mapped=%lld\nmapped_cpu=%lld\n", static_cast<long long>(procstats::monotonic_ns()),
                    static_cast<long long>(procstats::process_cpu_ns()));
        QTimer::singleShot(startup_settle, [] {
            std::printf("rss_settled_kib=%lld\nfile_settled_kib=%lld\ndone=1\n",
                        static_cast<long long>(procstats::rss_kib()), static_cast<long long>(procstats::file_rss_kib()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        return false;
    }

private:
    bool mapped = false;
};

// The reference child: a bare Qt window with the main window's size and flags.
int bare_window_main(int argc, char* argv[], qint64 spawned)
{
    std::printf("spawned=%lld\nmain=%lld\n", static_cast<long long>(spawned),
                static_cast<long long>(procstats::monotonic_ns()));
    const auto app = windowstart::application(argc, argv, windowstart::Look::plain);
    BareWatch watch;
    app->installNativeEventFilter(&watch);
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.resize(540, 700);
    window.show();
    return app->exec();
}

} // namespace

namespace windowprobe {

// The updater's window alone, started as its own main() starts it.
int main(int argc, char* argv[])
{
    WindowProbe::Marks marks;
    marks.main = procstats::monotonic_ns();
    QString port;
    bool bare = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], windowbench::bare_flag) == 0)
            bare = true;
        if (i + 1 == argc)
            break;
        if (std::strcmp(argv[i], windowbench::spawned_flag) == 0)
            marks.spawned = QByteArray(argv[i + 1]).toLongLong();
        else if (std::strcmp(argv[i], windowbench::port_flag) == 0)
            port = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (bare)
        return bare_window_main(argc, argv, marks.spawned);
    const auto app = windowstart::application(argc, argv, windowstart::Look::updater,
                                              [&marks] { marks.app = procstats::monotonic_ns(); });
    marks.fonts = procstats::monotonic_ns();
    MainWindow window;
    if (!port.isEmpty())
        window.set_facility(std::make_shared<ExtraPortsFacility>(QStringList{port}));
    marks.window = procstats::monotonic_ns();
    WindowProbe probe(&window, marks, !port.isEmpty(), stdout);
    window.show();
    return app->exec();
}

} // namespace windowprobe

WindowProbe::WindowProbe(MainWindow* window_, Marks marks_, bool run_update_, FILE* out_)
    : window(window_), marks(marks_), run_update(run_update_), out(out_)
{
    window->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
    window->myProgressBar->installEventFilter(this);
    dialog_poll.setInterval(dialog_poll_interval);
    connect(&dialog_poll, &QTimer::timeout, this, &WindowProbe::poll_dialog);
}

bool WindowProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        if (watched == window->myProgressBar) {
            ++gauge_paints;
        } else if (watched == window && !painted) {
            painted = true;
            put("paint", procstats::monotonic_ns());
            // The children paint after the window, and the frame is flushed to
            // the screen before the event loop turns again.
            QTimer::singleShot(0, this, &WindowProbe::first_frame_done);
        }
    }
    return QObject::eventFilter(watched, event);
}

bool is_map_notify(const QByteArray& type, const void* message)
{
    return type == "xcb_generic_event_t" && (static_cast<const quint8*>(message)[0] & 0x7f) == xcb_map_notify;
}

bool WindowProbe::nativeEventFilter(const QByteArray& type, void* message, native_event_result*)
{
    // The main window is the first window this process maps.
    if (!mapped && is_map_notify(type, message)) {
        mapped = true;
        put("mapped", procstats::monotonic_ns());
        put("mapped_cpu", procstats::process_cpu_ns());
        if (!run_update)
            QTimer::singleShot(startup_settle, this, &WindowProbe::startup_settled);
    }
    return false;
}

void WindowProbe::first_frame_done()
{
    put("frame", procstats::monotonic_ns());
    put("spawned", marks.spawned);
    put("main", marks.main);
    put("app", marks.app);
    put("fonts", marks.fonts);
    put("window", marks.window);
    put("platform", QGuiApplication::platformName());
    put("dpr_percent", qRound(window->devicePixelRatioF() * 100));
    if (!run_update) {
        put("rss_first_frame_kib", procstats::rss_kib());
        return;
    }
    QTimer::singleShot(settle_time, this, &WindowProbe::start_page_begin);
}

void WindowProbe::startup_settled()
{
    put("rss_settled_kib", procstats::rss_kib());
    put("anon_settled_kib", procstats::anon_rss_kib());
    put("file_settled_kib", procstats::file_rss_kib());
    finish();
}

void WindowProbe::start_page_begin()
{
    // Looked up here, not at start: reading /proc for it takes a few
    // milliseconds, which the bare window's start-up does not have.
    x_server = procstats::x_server_pid();
    // The gauge's own drawing, off screen and without the window around it:
    // what one of its continuous repaints would cost if nothing else were redrawn.
    QImage canvas(window->myProgressBar->size(), QImage::Format_ARGB32_Premultiplied);
    const qint64 cpu0 = procstats::thread_cpu_ns();
    for (int i = 0; i < gauge_renders; ++i) {
        canvas.fill(Qt::transparent);
        window->myProgressBar->render(&canvas);
    }
    put("gauge_render_ns", (procstats::thread_cpu_ns() - cpu0) / gauge_renders);
    gauge_paints = 0;

    put("rss_startup_kib", procstats::rss_kib());
    put("anon_startup_kib", procstats::anon_rss_kib());
    put("file_startup_kib", procstats::file_rss_kib());
    sample("idle0");
    after(start_page_time, &WindowProbe::progress_page_shown);
}

void WindowProbe::progress_page_shown()
{
    sample("idle1");
    // The page an update shows, with its gauge repainting, but no worker.
    window->st = false;
    window->state_changed();
    after(page_settle, &WindowProbe::progress_page_measure);
}

void WindowProbe::progress_page_measure()
{
    sample("shown0");
    after(progress_page_time, &WindowProbe::back_to_start_page);
}

void WindowProbe::back_to_start_page()
{
    sample("shown1");
    window->st = true;
    window->state_changed();
    after(page_settle, &WindowProbe::press_upgrade);
}

void WindowProbe::press_upgrade()
{
    sample("press");
    window->pushButton_start->click();
    if (!window->serial_thread) {
        put("error", QStringLiteral("Upgrade started no worker"));
        finish();
        return;
    }
    // Queued to this thread, like the window's own handling of the events.
    connect(window->serial_thread.get(), &MySerial::state_signal, this, &WindowProbe::on_progress);
    dialog_poll.start();
}

void WindowProbe::on_progress(const QString& name, int value)
{
    using updateplan::Step;
    events += QStringLiteral("%1%2 %3").arg(events.isEmpty() ? QString() : QStringLiteral(", "), name).arg(value);
    if (updateplan::announces(name, Step::write) && value >= updateplan::write_low && !write_seen) {
        write_seen = true;
        sample("write");
    } else if (updateplan::announces(name, Step::check) && !check_seen) {
        check_seen = true;
        sample("check");
    } else if (updateplan::is_final(name)) {
        put("result", value);
        put("events", events);
    }
}

void WindowProbe::poll_dialog()
{
    // The dialog runs a modal loop of its own inside the final event's handling.
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    // Closed only once it is on the screen, as a person would.
    if (!dialog_seen && dialog && dialog->isVisible() && dialog->windowHandle()
        && dialog->windowHandle()->isExposed()) {
        dialog_seen = true;
        sample("dialog");
        dialog->accept();
        return;
    }
    if (dialog_seen && !window->serial_thread) {
        dialog_poll.stop();
        sample("released");
        put("rss_update_kib", procstats::rss_kib());
        put("anon_update_kib", procstats::anon_rss_kib());
        put("file_update_kib", procstats::file_rss_kib());
        finish();
    }
}

void WindowProbe::finish()
{
    put("peak_rss_kib", procstats::peak_rss_kib());
    put("done", 1);
    QCoreApplication::exit(0);
}

void WindowProbe::after(milliseconds delay, void (WindowProbe::*step)())
{
    QTimer::singleShot(delay, this, step);
}

void WindowProbe::sample(const char* key)
{
    const QByteArray k(key);
    put((k + ".wall").constData(), procstats::monotonic_ns());
    put((k + ".cpu").constData(), procstats::process_cpu_ns());
    put((k + ".gui").constData(), procstats::thread_cpu_ns());
    put((k + ".paints").constData(), gauge_paints);
    if (x_server >= 0)
        put((k + ".xserver").constData(), procstats::process_cpu_ns_of(x_server));
}

void WindowProbe::put(const char* key, qint64 value)
{
    std::fprintf(out, "%s=%lld\n", key, static_cast<long long>(value));
    std::fflush(out);
}

void WindowProbe::put(const char* key, const QString& value)
{
    std::fprintf(out, "%s=%s\n", key, value.toUtf8().constData());
    std::fflush(out);
}
