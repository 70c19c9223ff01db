/*
 * Prints one line when the tracker says the step changed and skips every other event; the write
 * step gives its block total, as its single blocks are not shown.
 */
#include "plainprogress.h"

#include "progresstracker.h"

#include <QTextStream>

PlainProgress::PlainProgress(QTextStream& out_, const QString& port)
    : out(out_)
    , label(port.isEmpty() ? QString() : port + QStringLiteral(": "))
{
}

void PlainProgress::show(const ProgressTracker& tracker)
{
    if (!tracker.step_changed())
        return;
    out << label;
    if (tracker.step() == QLatin1String("write"))
        out << "writing " << tracker.blocks() << " blocks" << Qt::endl;
    else
        out << tracker.doing() << Qt::endl;
}

void PlainProgress::end(int value)
{
    (void)value;
}
