#include "jsonprogress.h"

#include "progresstracker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

JsonProgress::JsonProgress(QTextStream& out_)
    : out(out_)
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
    const QJsonObject event{{QStringLiteral("event"), name}, {QStringLiteral("value"), value}};
    out << QJsonDocument(event).toJson(QJsonDocument::Compact) << Qt::endl;
}
