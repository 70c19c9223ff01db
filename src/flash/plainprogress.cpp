#include "plainprogress.h"

#include "progresstracker.h"

#include <QTextStream>

PlainProgress::PlainProgress(QTextStream& out_)
    : out(out_)
{
}

void PlainProgress::show(const ProgressTracker& tracker)
{
    if (!tracker.step_changed())
        return;
    if (tracker.step() == QLatin1String("write"))
        out << "writing " << tracker.blocks() << " blocks" << Qt::endl;
    else
        out << tracker.doing() << Qt::endl;
}

void PlainProgress::end(int value)
{
    (void)value;
}
