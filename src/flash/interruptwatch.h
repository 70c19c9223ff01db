#pragma once

#include <QObject>

#include <memory>

// Turns Ctrl-C (SIGINT) into a signal on the main thread. The handler does
// only what a signal handler may safely do, and the main thread sleeps until
// it has: on Unix the handler writes a byte to a pipe the event loop watches.
// A second Ctrl-C ends the program at once, with exit code 130. One at a time.
class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override; // gives SIGINT back its default action

signals:
    void interrupted(); // on the first Ctrl-C

private:
    struct Platform;
    std::unique_ptr<Platform> platform;
};
