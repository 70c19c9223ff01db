/*
 * Counts how a station's updates end and keeps the counts as Prometheus text in one file. Box
 * events come in through MetricsFile, which hands each to its StationMetrics and then has the file
 * written anew from text(). The counts live in memory and only grow, apart from the updating gauge
 * and the last end time, so a write that succeeds after failures carries all that was missed.
 * start() reports its failure to the caller; later writes report to the notice and leave a timer
 * trying until one goes through.
 */
#include "metrics.h"

#include "outputfile.h"
#include "run.h"
#include "updateplan.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr double ms_per_second = 1000.0;

double now_seconds()
{
    // Divided as a double, so the milliseconds stay as a fraction: 1500 ms gives 1.5.
    return double(QDateTime::currentMSecsSinceEpoch()) / ms_per_second;
}

// A label value in the exposition format: backslash, double quote and line
// break escaped.
QString label_value(QString text)
{
    // The backslash goes first: done later, it would double the backslashes the other two
    // replacements put in. a"b becomes a\"b; in the wrong order it would be a\\"b, where the quote
    // ends the label value early.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return text;
}

// A sample value: integers as such, others with the digits a double holds.
QString number(double v)
{
    // The bucket bounds are whole or half numbers, which a double holds exactly, so they print
    // short (27.5, 120). A bound such as 0.1 would show as 0.10000000000000001 in its `le` label.
    return QString::number(v, 'g', 17);
}

QString seconds_value(double v)
{
    return QString::number(v, 'f', 3); // timestamps and sums to the millisecond
}

void header(QTextStream& out, const char* name, const char* type, const char* help)
{
    out << "# HELP " << name << ' ' << help << '\n' << "# TYPE " << name << ' ' << type << '\n';
}

} // namespace

// Must stay in ascending order, without +Inf, which text() adds itself. `bucket_counts` has one
// entry per bound at the same index.
const QVector<double> StationMetrics::duration_buckets = {0.5, 1, 1.5, 2, 3, 5, 10, 15, 20, 25, 27.5,
                                                          30, 35, 45, 60, 120};

StationMetrics::StationMetrics(Info info_, double start_time_)
    : info(std::move(info_))
    , start_time(start_time_)
    , bucket_counts(duration_buckets.size(), 0)
{
    // Every series from the start, at 0: a rate over the first failure then
    // sees it rise from 0 instead of appearing with 1.
    for (int i = 0; i < updateplan::step_count; ++i) {
        // A step that this mode does not run gets no series at 0.
        if (updateplan::runs(updateplan::step_at(i), info.mode))
            failed_at.append({updateplan::event_name(updateplan::step_at(i)), 0});
    }
    for (const outcomes::Restart how : outcomes::restarts_seen)
        restarts.append({how, 0});
}

void StationMetrics::box_restarted(outcomes::Restart how)
{
    // The constructor made an entry for each outcome in restarts_seen; another value matches none
    // and counts nothing.
    for (auto& r : restarts) {
        if (r.first == how)
            ++r.second;
    }
}

void StationMetrics::box_started()
{
    ++updating;
}

void StationMetrics::box_ended(Result result, const QString& step, double seconds, double end_time)
{
    // Held at 0, so an end without a start cannot make the gauge negative.
    updating = std::max(0, updating - 1);
    // Set ahead of the switch, because two of its cases return early: runs without a box and
    // interrupted ones move this time too.
    last_end_time = end_time;
    switch (result) {
    case Result::complete:
        ++complete;
        break;
    case Result::not_held:
        ++not_held;
        break;
    case Result::failed: {
        // Steps are matched by name. One the constructor did not list still gets counted: its
        // series is added at the end and appears with 1.
        auto it = std::find_if(failed_at.begin(), failed_at.end(), [&step](const auto& s) { return s.first == step; });
        if (it == failed_at.end())
            it = failed_at.insert(failed_at.end(), {step, 0});
        ++it->second;
        break;
    }
    case Result::no_box:
        ++no_box;
        return; // no box was updated: no duration
    case Result::interrupted:
        // Cut short, so its time is kept out of the histogram as well.
        ++interrupted;
        return;
    }
    // Each bucket counts all durations up to its bound, so one update raises several: 27 s raises
    // 27.5, 30, 35, 45, 60 and 120. One of 200 s raises none and shows only in +Inf, the sum and
    // the count.
    for (int i = 0; i < duration_buckets.size(); ++i) {
        if (seconds <= duration_buckets.at(i))
            ++bucket_counts[i];
    }
    duration_sum += seconds;
    ++duration_count;
}

QString StationMetrics::text() const
{
    QString text;
    QTextStream out(&text);
    const bool verify = info.mode == updateplan::Mode::verify;
    header(out, "kest_flash_updates_total", "counter",
           verify ? "Verify passes ended since the station started, by result; a failed one names the step that failed."
                  : "Updates ended since the station started, by result; a failed one names the step that failed.");
    // One counter serves both modes; only the label of a success differs, and not_held is written
    // in verify mode alone.
    out << "kest_flash_updates_total{result=\"" << (verify ? "verified" : "complete") << "\"} " << complete << '\n';
    for (const auto& at : failed_at)
        out << "kest_flash_updates_total{result=\"failed\",step=\"" << label_value(at.first) << "\"} "
            << at.second << '\n';
    out << "kest_flash_updates_total{result=\"interrupted\"} " << interrupted << '\n';
    out << "kest_flash_updates_total{result=\"no_box\"} " << no_box << '\n';
    if (verify)
        out << "kest_flash_updates_total{result=\"not_held\"} " << not_held << '\n';

    header(out, "kest_flash_restarts_total", "counter",
           "Boxes seen after they acknowledged their restart, which are no updates: back (by their serial "
           "number or USB location), back_or_other (back on their port, or another box plugged in there: "
           "not updated, and the run fails), stayed on their port.");
    for (const auto& r : restarts)
        out << "kest_flash_restarts_total{result=\"" << outcomes::label(r.first) << "\"} " << r.second << '\n';

    header(out, "kest_flash_update_duration_seconds", "histogram",
           "Time each complete or failed update took, from its start to its outcome.");
    for (int i = 0; i < duration_buckets.size(); ++i)
        out << "kest_flash_update_duration_seconds_bucket{le=\"" << number(duration_buckets.at(i)) << "\"} "
            << bucket_counts.at(i) << '\n';
    // The format wants the +Inf bucket to equal the count, so both come from `duration_count`.
    out << "kest_flash_update_duration_seconds_bucket{le=\"+Inf\"} " << duration_count << '\n';
    out << "kest_flash_update_duration_seconds_sum " << seconds_value(duration_sum) << '\n';
    out << "kest_flash_update_duration_seconds_count " << duration_count << '\n';

    header(out, "kest_flash_boxes_updating", "gauge", "Boxes being updated now.");
    out << "kest_flash_boxes_updating " << updating << '\n';

    header(out, "kest_flash_last_update_end_timestamp_seconds", "gauge",
           "When the last update ended, in seconds since 1970; 0 before the first.");
    out << "kest_flash_last_update_end_timestamp_seconds " << seconds_value(last_end_time) << '\n';

    header(out, "kest_flash_start_time_seconds", "gauge",
           "When the station started, in seconds since 1970.");
    out << "kest_flash_start_time_seconds " << seconds_value(start_time) << '\n';

    header(out, "kest_flash_info", "gauge",
           "The station's program version, the image it writes and its timing mode; always 1.");
    out << "kest_flash_info{version=\"" << label_value(info.version) << "\",image_sha256=\""
        << label_value(info.image_sha256) << "\",image_identity=\"" << label_value(info.image_identity)
        << "\",mode=\"" << (info.fast ? "fast" : "standard") << "\"} 1\n";
    out.flush();
    return text;
}

// The initialisers run in the order the members are declared. `path` must stay first: `path_` is
// moved from, and the folder, the name and the notice are made from the member.
MetricsFile::MetricsFile(QString path_, StationMetrics::Info info, QTextStream& err_)
    : path(std::move(path_))
    , folder(std::make_unique<OutputFolder>(QFileInfo(path).absolutePath(), false))
    , name(QFileInfo(path).fileName())
    , counts(std::move(info), now_seconds())
    , notice(QStringLiteral("the metrics file %1").arg(path), err_)
    , err(err_)
{
    // The timer repeats until rewrite() stops it. It is also the connection's context object, so
    // no call can come once it is destroyed.
    QObject::connect(&retry, &QTimer::timeout, &retry, [this] { rewrite(); });
    retry.setInterval(retry_ms);
}

MetricsFile::~MetricsFile() = default;

bool MetricsFile::start(QString* why)
{
    if (!QFileInfo(folder->path()).isDir()) {
        *why = QStringLiteral("no directory %1").arg(folder->path());
        return false;
    }
    // Calls write() and not rewrite(): a failure here goes back to the caller, with no notice and
    // no retry timer.
    return write(why);
}

void MetricsFile::box_started()
{
    counts.box_started();
    rewrite();
}

void MetricsFile::box_ended(const FlashRun& run, bool no_box_fails)
{
    // What no branch below claims stays failed, including a port without a box when `no_box_fails`
    // is set; it is then counted under the run's step.
    StationMetrics::Result result = StationMetrics::Result::failed;
    if (run.complete())
        result = StationMetrics::Result::complete;
    else if (run.not_held())
        result = StationMetrics::Result::not_held;
    else if (run.interrupted())
        result = StationMetrics::Result::interrupted;
    else if (run.no_box() && !no_box_fails)
        result = StationMetrics::Result::no_box;
    counts.box_ended(result, run.step(), double(run.elapsed_ms()) / ms_per_second, now_seconds());
    rewrite();
}

void MetricsFile::box_restarted(outcomes::Restart how)
{
    counts.box_restarted(how);
    rewrite();
}

bool MetricsFile::write(QString* why)
{
    if (!folder->current(why))
        return false;
    // A temporary name no one can foresee, made new: the collector ignores
    // it, as it ignores every name not ending in .prom.
    QString temporary;
    std::unique_ptr<OutputFile> file = folder->create_temporary(name, &temporary, why);
    if (!file)
        return false;
    const QByteArray bytes = counts.text().toUtf8();
    // A short write counts as a failure. Content is complete and synced before the temporary takes
    // the real name, so a failure up to here leaves the previous file as it was.
    if (file->write(bytes.constData(), bytes.size(), why) != bytes.size() || !file->sync(why)) {
        file.reset();
        folder->remove(temporary);
        return false;
    }
    // Let go before the rename, as before the removal above: Windows by default refuses both for a
    // file still open.
    file.reset();
    if (folder->is_link(name) && !link_said) {
        link_said = true;
        err << "kest-flash: the metrics file " << path << " was a symbolic link: replaced by the file itself, "
            << "what it led to left as it was" << Qt::endl;
    }
    if (!folder->replace(temporary, name, why)) {
        // Each attempt makes a new temporary; left behind, they would pile up with every retry.
        folder->remove(temporary);
        return false;
    }
    return true;
}

void MetricsFile::rewrite()
{
    QString why;
    if (write(&why)) {
        notice.written();
        retry.stop();
        return;
    }
    notice.failed(why);
    // Starting a running QTimer begins its interval again, so box events closer together than the
    // interval would put the retry off each time.
    if (!retry.isActive())
        retry.start();
}
