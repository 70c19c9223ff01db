/*
 * Turns an update's step name into words for the user: what is going on in that step, or why an
 * update that ended there failed. Both lookups read one table, so a new step needs just one row.
 */
#include "stepwords.h"

namespace stepwords {

namespace {

struct Words
{
    const char* step;
    const char* activity;
    const char* failure;
};

constexpr Words words[] = {
    {"found", "finding the box", "no box found"},
    {"boot", "entering the boot loader", "box did not answer in its boot loader"},
    {"info", "checking identity", "box identity does not match this image"},
    {"erase", "erasing", "erase failed"},
    {"write", "writing", "box refused a block"},
    {"check", "verifying", "image checksum not confirmed"},
    {"ok", "restarting", "box did not acknowledge restart"},
};

const Words* find(const QString& step)
{
    for (const Words& w : words) {
        if (step == QLatin1String(w.step))
            return &w;
    }
    return nullptr;
}

} // namespace

QString activity(const QString& step)
{
    const Words* w = find(step);
    return w ? QString::fromLatin1(w->activity) : QString();
}

QString failure(const QString& step)
{
    const Words* w = find(step);
    // A name outside the table still gets a general reason, whereas activity() gives an empty
    // string for it.
    return w ? QString::fromLatin1(w->failure) : QStringLiteral("update failed");
}

} // namespace stepwords
