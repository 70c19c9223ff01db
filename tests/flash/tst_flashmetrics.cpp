// kest-flash --metrics: the exposition text a station's updates make, and
// Prometheus's own checker finding nothing to say of it.
#include "metrics.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

// One ended update: result, failing step, seconds.
struct Ended
{
    StationMetrics::Result result;
    // Passed on for every verdict, but the text carries it only for a failure: the no_box row ends
    // with "found" and still expects the failed series for "found" at 0.
    QString step;
    double seconds;
};

// The facts each test starts from. The mode is not among the values given, so it keeps its
// default, and a verify test must set it on the returned object.
StationMetrics::Info info(const QString& identity = QStringLiteral("TOVRA-KEST-01"), bool fast = false)
{
    // 64 characters is the length of a SHA-256 written in hex.
    return {QStringLiteral("1.11"), QString(64, QLatin1Char('a')), identity, fast};
}

// Halves and quarters are exact in a double of this size, so the three decimals expected in the
// samples (.500 here, .250 for the end time) owe nothing to rounding.
constexpr double start_time = 1797400000.5;
constexpr double end_time = 1797400100.25;

} // namespace

// Needed for QFETCH to get a column of this type back. The macro specializes a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QVector<Ended>)
Q_DECLARE_METATYPE(StationMetrics::Info)

class TestFlashMetrics : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its _data slot by name, and runs the test once for each row;
    // renaming one without the other leaves the test without its rows.
    void samples_follow_the_updates_data();
    void samples_follow_the_updates();
    void restarts_are_no_updates();
    void every_family_is_described_before_its_samples();
    void promtool_finds_nothing_to_say_data();
    void promtool_finds_nothing_to_say();
};

void TestFlashMetrics::samples_follow_the_updates_data()
{
    using R = StationMetrics::Result;
    // At least the number of ended updates in each row; what is left over is what the updating
    // gauge must show.
    QTest::addColumn<int>("started");
    QTest::addColumn<QVector<Ended>>("ended");
    QTest::addColumn<StationMetrics::Info>("info");
    // Each is compared with a whole line, value included, so a series at 10 does not pass for one
    // at 1.
    QTest::addColumn<QStringList>("samples"); // lines the text must hold

    // A series has to be in the text before its first event, so that Prometheus sees the first
    // count as a rise from 0 and not as a new series.
    QTest::newRow("fresh station: every series at 0")
        << 0 << QVector<Ended>{} << info()
        << QStringList{"kest_flash_updates_total{result=\"complete\"} 0",
                       "kest_flash_updates_total{result=\"failed\",step=\"found\"} 0",
                       "kest_flash_updates_total{result=\"failed\",step=\"ok\"} 0",
                       "kest_flash_updates_total{result=\"no_box\"} 0",
                       "kest_flash_restarts_total{result=\"back\"} 0",
                       "kest_flash_restarts_total{result=\"back_or_other\"} 0",
                       "kest_flash_restarts_total{result=\"stayed\"} 0",
                       "kest_flash_update_duration_seconds_bucket{le=\"+Inf\"} 0",
                       "kest_flash_update_duration_seconds_count 0",
                       "kest_flash_boxes_updating 0",
                       "kest_flash_last_update_end_timestamp_seconds 0.000",
                       "kest_flash_start_time_seconds 1797400000.500",
                       "kest_flash_info{version=\"1.11\",image_sha256=\"" + QString(64, 'a')
                           + "\",image_identity=\"TOVRA-KEST-01\",mode=\"standard\"} 1"};
    // Fast mode takes about a second, the protocol's own timing about 27 s:
    // the buckets tell them apart, and a failure at the write step.
    QTest::newRow("two complete, one refused block")
        << 3 << QVector<Ended>{{R::complete, "ok", 1.02}, {R::complete, "ok", 27.4}, {R::failed, "write", 8.4}}
        << info(QStringLiteral("TOVRA-KEST-01"), true)
        << QStringList{"kest_flash_updates_total{result=\"complete\"} 2",
                       "kest_flash_updates_total{result=\"failed\",step=\"write\"} 1",
                       "kest_flash_updates_total{result=\"failed\",step=\"erase\"} 0",
                       "kest_flash_update_duration_seconds_bucket{le=\"1\"} 0",
                       "kest_flash_update_duration_seconds_bucket{le=\"1.5\"} 1",
                       "kest_flash_update_duration_seconds_bucket{le=\"10\"} 2",
                       "kest_flash_update_duration_seconds_bucket{le=\"25\"} 2",
                       "kest_flash_update_duration_seconds_bucket{le=\"27.5\"} 3",
                       "kest_flash_update_duration_seconds_bucket{le=\"+Inf\"} 3",
                       "kest_flash_update_duration_seconds_sum 36.820",
                       "kest_flash_update_duration_seconds_count 3",
                       "kest_flash_boxes_updating 0",
                       "kest_flash_last_update_end_timestamp_seconds 1797400100.250",
                       "kest_flash_info{version=\"1.11\",image_sha256=\"" + QString(64, 'a')
                           + "\",image_identity=\"TOVRA-KEST-01\",mode=\"fast\"} 1"};
    // Three started less one ended leaves 2 updating. A bound includes its own value: 1.0 s counts
    // in the bucket "1", where the 1.02 s of the row above did not.
    QTest::newRow("boxes still updating")
        << 3 << QVector<Ended>{{R::complete, "ok", 1.0}} << info()
        << QStringList{"kest_flash_boxes_updating 2", "kest_flash_update_duration_seconds_bucket{le=\"1\"} 1"};
    // A port without a box under --all or --watch, and Ctrl-C: counted, but
    // no box was updated, so no duration.
    QTest::newRow("no box, interrupted")
        << 2 << QVector<Ended>{{R::no_box, "found", 0.1}, {R::interrupted, "erase", 3.0}} << info()
        << QStringList{"kest_flash_updates_total{result=\"no_box\"} 1",
                       "kest_flash_updates_total{result=\"interrupted\"} 1",
                       "kest_flash_updates_total{result=\"failed\",step=\"found\"} 0",
                       "kest_flash_update_duration_seconds_count 0",
                       "kest_flash_boxes_updating 0",
                       "kest_flash_last_update_end_timestamp_seconds 1797400100.250"};
    // Verify passes: a label for each verdict, and no series for the steps they skip.
    StationMetrics::Info verify = info();
    // With this mode the same Result::complete comes out as "verified". Verdicts of a pass that
    // did reach a box all have a duration, so three ends give a count of 3, and the fourth start
    // is still updating.
    verify.mode = updateplan::Mode::verify;
    QTest::newRow("verify passes")
        << 4 << QVector<Ended>{{R::complete, "ok", 1.2}, {R::not_held, "check", 1.2}, {R::failed, "check", 1.3}}
        << verify
        << QStringList{"kest_flash_updates_total{result=\"verified\"} 1",
                       "kest_flash_updates_total{result=\"not_held\"} 1",
                       "kest_flash_updates_total{result=\"failed\",step=\"check\"} 1",
                       "kest_flash_updates_total{result=\"failed\",step=\"ok\"} 0",
                       "kest_flash_update_duration_seconds_count 3",
                       "kest_flash_boxes_updating 1"};
    // The exposition format escapes a quote and a backslash in a label value: KEST"01\X must come
    // out as KEST\"01\\X. The literals below escape each of those characters once more for C++.
    QTest::newRow("identity with a quote and a backslash")
        << 0 << QVector<Ended>{} << info(QStringLiteral("KEST\"01\\X"))
        << QStringList{"kest_flash_info{version=\"1.11\",image_sha256=\"" + QString(64, 'a')
                       + "\",image_identity=\"KEST\\\"01\\\\X\",mode=\"standard\"} 1"};
}

void TestFlashMetrics::samples_follow_the_updates()
{
    QFETCH(int, started);
    QFETCH(QVector<Ended>, ended);
    // From here on this name is the row's facts and hides the function info().
    QFETCH(StationMetrics::Info, info);
    QFETCH(QStringList, samples);

    StationMetrics m(info, start_time);
    // All starts come before the first end, so the updating gauge only counts down from its peak
    // and never passes below 0.
    for (int i = 0; i < started; ++i)
        m.box_started();
    // Every end gets the same clock time, which is thus the last-end timestamp. In the fast row
    // 1.02, 27.4 and 8.4 s add up to 36.820, and the buckets up to 1, 1.5, 10, 25 and 27.5 s hold
    // 0, 1, 2, 2 and 3.
    for (const Ended& e : ended)
        m.box_ended(e.result, e.step, e.seconds, end_time);
    const QStringList lines = m.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& sample : samples)
        QVERIFY2(lines.contains(sample), qPrintable(sample + QStringLiteral("\nnot in\n") + lines.join('\n')));
    // An update has no verdict labels, a verify pass no "complete" nor erase or write series.
    const bool verifying = info.mode == updateplan::Mode::verify;
    // Searched for in the text as a whole, so a label that does not belong to the mode may not
    // appear even with a count of 0.
    for (const char* only_verify : {"result=\"verified\"", "result=\"not_held\""})
        QCOMPARE(m.text().contains(QLatin1String(only_verify)), verifying);
    for (const char* only_update : {"result=\"complete\"", "step=\"erase\"", "step=\"write\""})
        QCOMPARE(m.text().contains(QLatin1String(only_update)), !verifying);
    // Buckets are cumulative: never fewer below a larger bound.
    qint64 below = 0;
    // Relies on the buckets being written from the smallest bound to "+Inf", each line being held
    // against the one before it.
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("kest_flash_update_duration_seconds_bucket")))
            continue;
        const qint64 count = line.section(QLatin1Char(' '), -1).toLongLong();
        QVERIFY2(count >= below, qPrintable(line));
        below = count;
    }
}

// Walks the text once, line by line: a HELP line with its TYPE line opens a family, and each line
// after them must be a sample of that family until the next HELP.
void TestFlashMetrics::every_family_is_described_before_its_samples()
{
    StationMetrics m(info(), start_time);
    m.box_started();
    m.box_ended(StationMetrics::Result::complete, "ok", 1.0, end_time);
    const QStringList lines = m.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The format wants a line feed after the last line too. It is checked on the text itself,
    // since the split above drops it.
    QVERIFY(m.text().endsWith(QLatin1Char('\n')));

    const QRegularExpression help(QStringLiteral("^# HELP (kest_flash_[a-z_]+) \\S.*$"));
    const QRegularExpression type(QStringLiteral("^# TYPE (kest_flash_[a-z_]+) (counter|gauge|histogram)$"));
    // The value must be a plain number and end the line, so NaN, an infinity or a trailing
    // timestamp fails; "+Inf" is met only inside the braces.
    const QRegularExpression sample(QStringLiteral("^(kest_flash_[a-z_]+)(\\{[^}]*\\})? [0-9.e+-]+$"));
    // Empty until the first HELP line, so a sample ahead of any description fails the name
    // comparison below.
    QString family;
    QString family_type;
    QStringList described;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const auto h = help.match(line);
        if (h.hasMatch()) {
            // value() gives an empty string past the end, so a HELP line that comes last fails the
            // match instead of reading beyond the list.
            const auto t = type.match(lines.value(i + 1));
            QVERIFY2(t.hasMatch() && t.captured(1) == h.captured(1), qPrintable(line));
            family = h.captured(1);
            family_type = t.captured(2);
            // A family may be opened once only, which also keeps its samples together in one
            // block.
            QVERIFY2(!described.contains(family), qPrintable(family));
            described.append(family);
            // Steps over the TYPE line just matched, which would otherwise be tried as a sample
            // and fail.
            ++i;
            continue;
        }
        const auto s = sample.match(line);
        QVERIFY2(s.hasMatch(), qPrintable(line));
        QString name = s.captured(1);
        // A histogram's samples carry a suffix its family name lacks:
        // kest_flash_update_duration_seconds_bucket belongs to kest_flash_update_duration_seconds.
        // Other types keep their full name, so such a suffix there is a mismatch.
        if (family_type == QLatin1String("histogram"))
            name.remove(QRegularExpression(QStringLiteral("_(bucket|sum|count)$")));
        QCOMPARE(name, family);
        if (family_type == QLatin1String("counter"))
            QVERIFY2(name.endsWith(QLatin1String("_total")), qPrintable(name));
    }
    // Compared in order and in full: a family added, dropped or moved in the text has to be
    // changed here too.
    QCOMPARE(described, QStringList({"kest_flash_updates_total", "kest_flash_restarts_total",
                                     "kest_flash_update_duration_seconds",
                                     "kest_flash_boxes_updating", "kest_flash_last_update_end_timestamp_seconds",
                                     "kest_flash_start_time_seconds", "kest_flash_info"}));
}

void TestFlashMetrics::restarts_are_no_updates()
{
    // A box back after its restart is counted as such, never as an update.
    StationMetrics m(info(), start_time);
    m.box_started();
    m.box_ended(StationMetrics::Result::complete, "ok", 1.0, end_time);
    // Reported after the update has ended: two "back" and one "back_or_other" must leave the
    // update count and the duration count at 1 and the updating gauge at 0.
    m.box_restarted(outcomes::Restart::back);
    m.box_restarted(outcomes::Restart::back_or_other);
    m.box_restarted(outcomes::Restart::back);
    const QStringList lines = m.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const char* sample : {"kest_flash_restarts_total{result=\"back\"} 2",
                               "kest_flash_restarts_total{result=\"back_or_other\"} 1",
                               "kest_flash_restarts_total{result=\"stayed\"} 0",
                               "kest_flash_updates_total{result=\"complete\"} 1",
                               "kest_flash_update_duration_seconds_count 1", "kest_flash_boxes_updating 0"})
        QVERIFY2(lines.contains(QLatin1String(sample)),
                 qPrintable(QLatin1String(sample) + QStringLiteral("\nnot in\n") + lines.join('\n')));
}

void TestFlashMetrics::promtool_finds_nothing_to_say_data()
{
    QTest::addColumn<bool>("updated");
    QTest::addColumn<bool>("verify");
    QTest::newRow("fresh station") << false << false;
    QTest::newRow("after updates") << true << false;
    QTest::newRow("after verify passes") << true << true;
}

void TestFlashMetrics::promtool_finds_nothing_to_say()
{
    QFETCH(bool, updated);
    QFETCH(bool, verify);
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QSKIP("promtool is not installed (Debian package prometheus; scripts/deps.sh metrics)");

    // The identity that needs escaping, so that promtool has to parse the escapes as well.
    StationMetrics::Info facts = info(QStringLiteral("KEST\"01\\X"));
    if (verify)
        facts.mode = updateplan::Mode::verify;
    StationMetrics m(facts, start_time);
    if (updated) {
        m.box_started();
        m.box_started();
        m.box_ended(StationMetrics::Result::complete, "ok", 27.4, end_time);
        // Each mode gets a verdict and a step it has series for: a verify pass has no erase step.
        m.box_ended(verify ? StationMetrics::Result::not_held : StationMetrics::Result::failed,
                    verify ? "check" : "erase", 6.1, end_time);
    }
    QProcess p;
    p.start(promtool, {"check", "metrics"});
    QVERIFY(p.waitForStarted());
    p.write(m.text().toUtf8());
    // promtool reads its input to the end before it judges; without this it would wait for more
    // until the time-out below.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    // Both outputs together, so that a remark on either one fails the test.
    const QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // Compared ahead of the exit code, so that a failure shows promtool's own words.
    QCOMPARE(said, QString());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestFlashMetrics)
#include "tst_flashmetrics.moc"
