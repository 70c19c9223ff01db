#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>

class MainWindow;
class QByteArray;
class QEvent;

// The benchmark's window child: this program started again with
// windowbench::probe_flag. Starts the window as the updater does (or a bare Qt
// window with the bare flag), runs a WindowProbe on it and prints what it saw.
namespace windowprobe {
int main(int argc, char* argv[]);
} // namespace windowprobe

// After the window is mapped, before the resident memory of start-up is read.
constexpr std::chrono::milliseconds startup_settle{1500};

// True for the X server's MapNotify among Qt's native events (xcb).
bool is_map_notify(const QByteArray& type, const void* message);

// The result argument of QAbstractNativeEventFilter::nativeEventFilter.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using native_event_result = qintptr;
#else
using native_event_result = long;
#endif

// The window side of the benchmark, run in a child process so that the memory
// and CPU it reports are the updater's own: watches the updater's MainWindow
// for its first paint and the X server's MapNotify; without a port it reads
// the resident memory once start-up has settled; with a port, it idles on the
// start page, shows the progress page for a while without an update (what
// the continuous repainting costs), presses Upgrade, closes the result dialog
// and waits for the worker's release. It prints what it saw as key=value lines,
// the update's progress events among them ("events", for the event rules),
// and ends the event loop.
class WindowProbe : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Monotonic times (ns) of the steps before the window was shown.
    struct Marks
    {
        qint64 spawned = -1; // the parent, just before it started this process
        qint64 main = -1;    // main() entered
        qint64 app = -1;     // QApplication built
        qint64 fonts = -1;   // font substitutions installed (the font database read)
        qint64 window = -1;  // MainWindow built
    };

    WindowProbe(MainWindow* window, Marks marks, bool run_update, FILE* out);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& type, void* message, native_event_result* result) override;

private:
    void first_frame_done();
    void startup_settled();
    void start_page_begin();
    void progress_page_shown();
    void progress_page_measure();
    void back_to_start_page();
    void press_upgrade();
    void on_progress(const QString& name, int value);
    void poll_dialog();
    void finish();

    void after(std::chrono::milliseconds delay, void (WindowProbe::*step)());
    void sample(const char* key);               // wall, process CPU, GUI thread CPU, gauge paints
    void put(const char* key, qint64 value);
    void put(const char* key, const QString& value);

    MainWindow* window;
    Marks marks;
    bool run_update;
    FILE* out;

    qint64 x_server = -1; // the X server's process, when it can be seen
    bool painted = false;
    bool mapped = false;
    int gauge_paints = 0;
    bool write_seen = false;
    bool check_seen = false;
    bool dialog_seen = false;
    QString events; // "found 2, boot 4, ...", as the worker sent them
    QTimer dialog_poll;
};
