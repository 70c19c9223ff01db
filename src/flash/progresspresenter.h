#pragma once

#include <QString>

class ProgressTracker;

// Shows the worker's progress events to the person or the script that runs
// kest-flash. Called on the main thread, one event at a time, in order.
class ProgressPresenter
{
public:
    virtual ~ProgressPresenter() = default;

    // One event other than the final one; `tracker` has taken it already.
    virtual void show(const ProgressTracker& tracker) = 0;
    // The final event ("ans", value): the run is over.
    virtual void end(int value) = 0;
    // True when standard output carries nothing but this presenter's lines,
    // so the outcome goes to standard error.
    virtual bool reserves_stdout() const { return false; }
    // True when the presenter shows the outcome in its own place (a board of
    // live lines), so that no separate outcome line goes out.
    virtual bool shows_outcome() const { return false; }
    // The outcome in words, for a presenter that shows it.
    virtual void outcome(const QString& text) { (void)text; }
};
