// kest-eventjudge: judges the --json events of a kest-flash run that another
// program made (kest-flash.exe under Wine, say) by the same event rules as
// the tests: reads one JSON object a line, says which rules the run broke,
// and checks its final value. Exit 0 when the run is sound and ended as
// expected, 1 when not, 2 on bad arguments.
// Usage: kest-eventjudge IMAGE EVENTS.jsonl [--verify] [--expect VALUE]
#include "eventrules.h"
#include "firmwareimage.h"
#include "boxlink.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool verify = args.removeAll(QStringLiteral("--verify")) > 0;
    int expect = 100;
    const int at = int(args.indexOf(QStringLiteral("--expect")));
    if (at >= 0 && at + 1 < args.size()) {
        expect = args.at(at + 1).toInt();
        args.removeAt(at + 1);
        args.removeAt(at);
    }
    if (args.size() != 2) {
        std::fputs("usage: kest-eventjudge IMAGE EVENTS.jsonl [--verify] [--expect VALUE]\n", stderr);
        return 2;
    }
    QFile image(args.at(0));
    QFile events(args.at(1));
    if (!image.open(QIODevice::ReadOnly) || !events.open(QIODevice::ReadOnly)) {
        std::fputs("kest-eventjudge: cannot read the image or the events\n", stderr);
        return 2;
    }
    const firmware::PreparedImage prepared = firmware::prepare_image(image.readAll());
    const int blocks = prepared.usable ? int(prepared.data.size()) / boxlink::block_size : 0;

    eventrules::Events got;
    QStringList broken;
    for (const QByteArray& line : events.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        const QJsonObject o = doc.object();
        if (error.error != QJsonParseError::NoError || !doc.isObject()
            || o.keys() != QStringList({QStringLiteral("event"), QStringLiteral("value")})) {
            broken << QStringLiteral("not an event object: %1").arg(QString::fromUtf8(line));
            continue;
        }
        got.append({o.value(QStringLiteral("event")).toString(), o.value(QStringLiteral("value")).toInt(-1)});
    }
    broken << eventrules::broken_rules(got, blocks, verify ? updateplan::Mode::verify : updateplan::Mode::update);
    if (eventrules::result(got) != expect)
        broken << QStringLiteral("final value %1, expected %2").arg(eventrules::result(got)).arg(expect);
    for (const QString& rule : broken)
        std::fprintf(stderr, "kest-eventjudge: %s\n", qPrintable(rule));
    std::printf("kest-eventjudge: %d events, last step %s, final value %d: %s\n", int(got.size()),
                qPrintable(eventrules::last_step(got)), eventrules::result(got),
                broken.isEmpty() ? "sound" : "BROKEN");
    return broken.isEmpty() ? 0 : 1;
}
