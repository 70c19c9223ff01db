#pragma once

// The ways to ask kest-flash to stop, as one signal on the main thread:
// Ctrl-C, and on POSIX systems SIGTERM (a service stopped) and SIGHUP (its
// terminal gone); on Windows Ctrl-Break and the console closed too. The
// first asks the updates to stop at their next attempt or pause, so that each
// box's outcome, the summary and the metrics are still written; a second
// ends the program at once, with exit code 130 (the system closes the
// ports). interruptwatch_unix.cpp and interruptwatch_win.cpp do it for their
// system.
#include <QObject>

#include <memory>

class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override; // gives the signals back their default action

    // A reader that went away (`kest-flash … | head`) makes a write to
    // stdout or stderr fail instead of ending the program. For the whole run.
    static void ignore_broken_pipe();

signals:
    void interrupted(); // on the first request to stop

private:
    struct Native;
    std::unique_ptr<Native> native;
};
