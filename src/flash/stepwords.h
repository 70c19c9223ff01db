#pragma once

#include <QString>

// The worker's step names ("found", "boot", ... "ok") in words.
namespace stepwords {

// What the box is doing in that step: "finding the box", "erasing", ...
// Empty for a name that is not a step.
QString activity(const QString& step);
// Why an update that ended in that step failed: "no box found", ...
QString failure(const QString& step);

} // namespace stepwords
