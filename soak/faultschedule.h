#pragma once

#include "boxconfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// One update's worth of trouble, drawn from a seed: a small firmware image,
// the emulated box's misbehaviour (fault rules in the text form kest-boxsim
// takes, a slow erase, the line vanishing after a block), and, in virtual
// time only, ports before the box that are not the box and failures of the
// port itself. The same seed always gives the same schedule.
struct FaultSchedule
{
    enum class Stranger { Silent, Held, Garbage, Flood }; // a port before the box

    quint64 seed = 0;
    QByteArray image;        // as stored: n bytes, info block at `info_offset`
    int info_offset = 0;
    bool box_present = true;
    QStringList rules;       // --fault texts; config.faults holds them parsed
    boxsim::Config config;
    std::vector<Stranger> strangers;
    std::vector<int> failing_writes; // write / read numbers on the box's port (0-based)
    std::vector<int> failing_reads;

    // Draws a schedule; `virtual_time` false leaves out what a pseudo-terminal
    // cannot do (strangers, port failures) and keeps delays short.
    static FaultSchedule draw(quint64 seed, bool virtual_time);

    int blocks() const; // of the prepared image
    // Several lines: the image, the box's options as kest-boxsim takes them,
    // and the rest.
    QString describe() const;
};
