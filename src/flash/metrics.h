#pragma once

// --metrics: the station's counts for Prometheus, kept in a file in the text
// exposition format that the node exporter's textfile collector serves.
#include "outcomes.h"
#include "outputnotice.h"
#include "updateplan.h"

#include <QPair>
#include <QTimer>
#include <QString>
#include <QVector>

#include <memory>

class FlashRun;
class OutputFolder;
class QTextStream;

class StationMetrics
{
public:
    // What the station writes, for the info metric.
    struct Info
    {
        QString version;        // kest-flash's
        QString image_sha256;   // of the image file's bytes, lower-case hex
        QString image_identity; // its identity bytes as text
        bool fast = false;
        updateplan::Mode mode = updateplan::Mode::update; // --verify: the results count verify passes
    };

    using Result = outcomes::Result;

    // Upper bounds of the duration histogram, seconds: fast mode updates in
    // about 1 s, the protocol's own timing takes about 27 s; failures end
    // sooner, slow lines and larger images later.
    static const QVector<double> duration_buckets;

    // `start_time`: when the station started, seconds since 1970.
    StationMetrics(Info info, double start_time);

    void box_started();
    // `step` names the step that failed (a failed result only); `seconds`
    // the update's duration; `end_time` seconds since 1970.
    void box_ended(Result result, const QString& step, double seconds, double end_time);

    // A box seen after its restart, which is no update.
    void box_restarted(outcomes::Restart how);

    // The exposition text: HELP and TYPE lines, then the samples.
    QString text() const;

private:
    Info info;
    double start_time;
    QVector<QPair<QString, quint64>> failed_at; // by step, in their order; every step from the start, at 0
    quint64 complete = 0;
    quint64 not_held = 0;
    quint64 no_box = 0;
    quint64 interrupted = 0;
    QVector<QPair<outcomes::Restart, quint64>> restarts; // every outcome from the start, at 0
    QVector<quint64> bucket_counts; // cumulative per upper bound, as exposed
    double duration_sum = 0;
    quint64 duration_count = 0;
    int updating = 0;
    double last_end_time = 0;
};

// Keeps the metrics of a station in FILE: rewritten whole at the start and
// whenever a box starts or ends, through a temporary file made new in FILE's
// directory and renamed over it, so a scrape never sees half a file and a
// link at FILE is replaced, never followed. A write that fails (the directory
// gone or full) is said once and tried again every few seconds until one
// goes through.
class MetricsFile
{
public:
    MetricsFile(QString path, StationMetrics::Info info, QTextStream& err);
    ~MetricsFile();

    // The first write, before any port is touched: false, with the reason
    // in `why`, when the file cannot be written.
    bool start(QString* why);
    void box_started();
    // `no_box_fails`: a port without a box counts as a failure at the
    // discovery step (one box, or named ports), else as a result of its own.
    void box_ended(const FlashRun& run, bool no_box_fails);
    void box_restarted(outcomes::Restart how);

    const StationMetrics& metrics() const { return counts; }

private:
    bool write(QString* why);
    void rewrite(); // a failure is said once on standard error; the station goes on

    static constexpr int retry_ms = 2000;

    QString path;
    std::unique_ptr<OutputFolder> folder; // FILE's directory
    QString name;                         // FILE's name in it
    StationMetrics counts;
    OutputNotice notice;
    QTextStream& err;
    bool link_said = false; // a link found at FILE is said once
    QTimer retry; // runs while the file cannot be written
};
