#pragma once

#include <QObject>
#include <QTimer>

// Turns Ctrl-C (SIGINT) into a signal on the main thread. The handler only
// sets a flag (all a signal handler may safely do); a timer polls it. A
// second Ctrl-C ends the program at once, with exit code 130.
class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override; // gives SIGINT back its default action

signals:
    void interrupted(); // on the first Ctrl-C

private:
    void poll();

    QTimer timer;
};
