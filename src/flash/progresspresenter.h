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
};
