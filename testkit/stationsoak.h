#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// A shift on a station: kest-flash --watch on emulated ports, boxes plugged
// in one after another and in overlapping groups, some failing at a random
// step, some pulled mid-update, every updated one restarting and coming back.
// At the end the station's summary, metrics and logs and the boxes' own
// records must agree exactly (each box updated exactly once per plug-in, and
// sent nothing once back), and the station's resident memory and open
// descriptors must not have grown since the first 50 plug-ins.
namespace stationsoak {

struct Figures
{
    int plug_ins = 0;
    int updated = 0;  // by the boxes' records
    int failed = 0;
    int pulled = 0;   // of the failed, pulled mid-update
    int no_box = -1;  // of the failed, what the station counted as a port without a box (probe unanswered)
    int back = 0;     // came back after their restart
    qint64 rss_kib_at_50 = -1;
    qint64 rss_kib_at_end = -1;
    int fds_at_50 = -1;
    int fds_at_end = -1;
    qint64 wall_ms = 0;
    QStringList breaks; // every disagreement, and growth past the limits
};

// The station samples memory and descriptors after this many plug-ins, and
// at the end may have grown by at most this much.
constexpr int sample_after = 50;
constexpr qint64 rss_growth_limit_kib = 1024;

// Runs `plug_ins` plug-ins drawn from `seed` against `kest_flash`.
Figures run(const QString& kest_flash, int plug_ins, quint64 seed, bool progress);

} // namespace stationsoak
