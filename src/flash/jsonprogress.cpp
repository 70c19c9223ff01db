/*
 * Prints each progress event as one compact JSON object on its own line, the final one under the
 * name "ans".
 */
#include "jsonprogress.h"

#include "progresstracker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

JsonProgress::JsonProgress(QTextStream& out_, const QString& port_)
    : out(out_)
    , port(port_)
{
}

void JsonProgress::show(const ProgressTracker& tracker)
{
    print(tracker.step(), tracker.value());
}

void JsonProgress::end(int value)
{
    print(QStringLiteral("ans"), value);
}

void JsonProgress::print(const QString& name, int value)
{
    QJsonObject event{{QStringLiteral("event"), name}, {QStringLiteral("value"), value}};
    // The port key is present only when a port was given.
    if (!port.isEmpty())
        event.insert(QStringLiteral("port"), port);
    // Qt::endl also flushes, so a reading script gets each event at once.
    out << QJsonDocument(event).toJson(QJsonDocument::Compact) << Qt::endl;
}
