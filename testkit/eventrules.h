#pragma once

#include "updateplan.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What the update worker's progress events must look like, whatever the box
// or the line did: the announcements in step order, each once and with its
// value; the write step's values inside its range and never decreasing; and
// exactly one final event, last. Shared by the soak program, the fuzz targets
// and the real-line tests.
namespace eventrules {

using Events = QList<QPair<QString, int>>;

// The rules `events` breaks, one line each; empty when the run is sound.
// `blocks` is the number of 128-byte blocks of the prepared image, or 0 when
// unknown (an unusable image, or the info step not reached). A verify run
// announces only the steps that mode runs.
QStringList broken_rules(const Events& events, int blocks,
                         updateplan::Mode mode = updateplan::Mode::update);

// The step that ended a run: the last announcement before the final event
// ("found", "boot", ..., "ok"); empty when there is none.
QString last_step(const Events& events);

// The final event's value, or -1 when the run has no final event last.
int result(const Events& events);

} // namespace eventrules
