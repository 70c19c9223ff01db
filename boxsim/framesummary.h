#pragma once

#include "boxemulator.h"

#include <QString>
#include <QStringList>

namespace boxsim {

// Turns the frames a box receives into the short log a release engineer
// reads: one line per frame, except that blocks written one after the other
// fold into one line per `blocks_per_line` unless verbose.
class FrameSummary
{
public:
    static constexpr int blocks_per_line = 100;

    explicit FrameSummary(bool verbose = false);

    QStringList add(const Frame& frame); // lines to print now (possibly none)
    QStringList finish();                // the lines still held back

    static QString describe(const Frame& frame); // one frame on one line

private:
    QString run_line() const;

    bool verbose;
    int run_first = -1; // first and last block of the run being folded; -1: none
    int run_last = -1;
};

} // namespace boxsim
