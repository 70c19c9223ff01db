#include "stationsoak.h"

#include "boxlink.h"
#include "procstats.h"
#include "ptybox.h"
#include "testbox.h"
#include "testimage.h"
#include "updateplan.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <sys/types.h>

namespace stationsoak {

namespace {

constexpr int slot_count = 6;
constexpr int blocks = 8;
constexpr int poll_ms = 50;
constexpr int start_patience_ms = 30000;
constexpr int wave_patience_ms = 120000; // a box failing by time-outs at its restart takes the longest
constexpr int away_ms_min = 700; // longer than the watch's poll, so that it sees the box go
constexpr int away_ms_max = 1500;
constexpr int stagger_ms_max = 400;
// Long enough for the watch's polls to see every pulled port gone.
constexpr int pulled_ms = 1200;

// How a plug-in goes: most boxes are updated; some fail at a random step;
// some are pulled mid-update.
enum class Kind { clean, failing, pulled };

const QStringList failing_rules = {"info:identity=OTHER-BOX-099", "erase:refuse", "write:refuse@block=%1",
                                   "check:refuse", "ok:silent"};

struct Plug
{
    std::unique_ptr<boxsim::PtyBox> box;
    int slot = 0;
    Kind kind = Kind::clean;
    int ends_before = 0;     // the slot's update ends before it was plugged in
    int restarts_before = 0; // and its restarts
    int ends_after = 0;      // once it was pulled: one more than before, one update per plug-in
    std::atomic<qint64> frames_when_back{-1};
};

// What kest-flash said on stdout (--json), read as it grows.
class JsonFollower
{
public:
    explicit JsonFollower(const QString& path) : file(path) {}

    void read()
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
            return;
        pending += file.readAll();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QJsonObject o = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QString port = o.value(QStringLiteral("port")).toString();
            const QString event = o.value(QStringLiteral("event")).toString();
            if (o.contains(QStringLiteral("summary")))
                summary = o;
            else if (updateplan::is_final(event))
                ++ends[port];
            else if (event == QLatin1String("restart"))
                ++restarts[port];
        }
    }

    QMap<QString, int> ends;     // final events by port
    QMap<QString, int> restarts; // restart remarks by port
    QJsonObject summary;

private:
    QFile file;
    QByteArray pending;
};

bool answered_ok(const boxsim::PtyBox& box)
{
    for (const boxsim::Frame& f : box.frames()) {
        if (f.good() && f.command == boxlink::cmd_ok && f.answered)
            return true;
    }
    return false;
}

int metric_sum(const QString& text, const QString& pattern)
{
    int n = 0;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("^%1 (\\d+)$").arg(pattern), QRegularExpression::MultilineOption).globalMatch(text);
    while (it.hasNext())
        n += it.next().captured(1).toInt();
    return n;
}

QString read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void say(bool progress, const QString& line)
{
    if (!progress)
        return;
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

template <typename Done>
bool wait_until(Done done, int patience_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > patience_ms)
            return false;
        QThread::msleep(poll_ms);
    }
    return true;
}

} // namespace

Figures run(const QString& kest_flash, int plug_ins, quint64 seed, bool progress)
{
    Figures f;
    QElapsedTimer wall;
    wall.start();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        f.breaks << QStringLiteral("no temporary directory");
        return f;
    }
    QStringList slots_at;
    QStringList arguments{"--watch", "--fast", "--json", "--log", dir.filePath("logs"), "--metrics", dir.filePath("kest.prom"),
                          "--image", testimage::write_file(dir.filePath("image.bin"), testbox::image(blocks))};
    for (int i = 0; i < slot_count; ++i) {
        slots_at << dir.filePath(QStringLiteral("slot%1").arg(i));
        arguments << "--port" << slots_at.last();
    }
    QProcess station;
    station.setStandardOutputFile(dir.filePath("out.jsonl"));
    station.setStandardErrorFile(dir.filePath("err.txt"));
    station.start(kest_flash, arguments);
    if (!station.waitForStarted() || !wait_until([&] { return QFile::exists(dir.filePath("kest.prom")); }, start_patience_ms)) {
        f.breaks << QStringLiteral("kest-flash did not start: %1").arg(read_all(dir.filePath("err.txt")));
        return f;
    }
    const qint64 pid = station.processId();
    JsonFollower said(dir.filePath("out.jsonl"));

    std::mt19937_64 draw(seed);
    const auto uniform = [&draw](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(draw); };
    std::vector<std::unique_ptr<Plug>> plugs;
    while (int(plugs.size()) < plug_ins && f.breaks.isEmpty()) {
        // One after another, or a group plugged in over a moment, overlapping.
        const int group = std::min(plug_ins - int(plugs.size()), uniform(0, 2) == 0 ? 1 : uniform(2, slot_count));
        const size_t first = plugs.size();
        for (int slot = 0; slot < group; ++slot) {
            auto plug = std::make_unique<Plug>();
            plug->slot = slot;
            const int roll = uniform(1, 100);
            plug->kind = roll <= 70 ? Kind::clean : roll <= 85 ? Kind::failing : Kind::pulled;
            QStringList rules;
            if (plug->kind == Kind::failing) {
                const QString rule = failing_rules.at(uniform(0, failing_rules.size() - 1));
                rules << (rule.contains(QLatin1String("%1")) ? rule.arg(uniform(0, blocks - 1)) : rule);
            }
            boxsim::Config config = testbox::config(rules);
            config.restart_away = std::chrono::milliseconds(uniform(away_ms_min, away_ms_max));
            if (plug->kind == Kind::pulled)
                config.vanish_after_blocks = uniform(1, blocks - 1);
            said.read();
            plug->ends_before = said.ends.value(slots_at.at(slot));
            plug->restarts_before = said.restarts.value(slots_at.at(slot));
            plug->box = std::make_unique<boxsim::PtyBox>(config);
            Plug* p = plug.get();
            plug->box->set_line_observer([p](const QString& device) {
                if (!device.isEmpty())
                    p->frames_when_back = qint64(p->box->frames().size());
            });
            plug->box->set_link(slots_at.at(slot));
            if (!plug->box->start()) {
                f.breaks << QStringLiteral("no pseudo-terminal: %1").arg(plug->box->error());
                break;
            }
            plugs.push_back(std::move(plug));
            QThread::msleep(ulong(uniform(0, stagger_ms_max)));
        }
        // The group is done once each box's update has ended and an updated
        // box has been seen back from its restart.
        const bool done = wait_until(
            [&] {
                said.read();
                for (size_t i = first; i < plugs.size(); ++i) {
                    const Plug& p = *plugs[i];
                    const QString port = slots_at.at(p.slot);
                    if (said.ends.value(port) <= p.ends_before)
                        return false;
                    if (answered_ok(*p.box) && said.restarts.value(port) <= p.restarts_before)
                        return false;
                }
                return true;
            },
            wave_patience_ms);
        if (!done)
            f.breaks << QStringLiteral("plug-ins %1-%2 did not end within %3 s").arg(first + 1).arg(plugs.size()).arg(wave_patience_ms / 1000);
        for (size_t i = first; i < plugs.size(); ++i)
            plugs[i]->box->stop(); // pulled: its link goes
        QThread::msleep(pulled_ms);
        said.read();
        for (size_t i = first; i < plugs.size(); ++i)
            plugs[i]->ends_after = said.ends.value(slots_at.at(plugs[i]->slot));
        if (f.rss_kib_at_50 < 0 && int(plugs.size()) >= sample_after) {
            f.rss_kib_at_50 = procstats::rss_kib_of(pid);
            f.fds_at_50 = procstats::open_fds_of(pid);
        }
        say(progress, QStringLiteral("%1/%2 plug-ins").arg(plugs.size()).arg(plug_ins));
    }
    f.rss_kib_at_end = procstats::rss_kib_of(pid);
    f.fds_at_end = procstats::open_fds_of(pid);
    ::kill(pid_t(pid), SIGINT);
    if (!station.waitForFinished(start_patience_ms))
        f.breaks << QStringLiteral("kest-flash did not end on Ctrl-C");
    said.read();

    // The boxes' own records.
    f.plug_ins = int(plugs.size());
    for (const auto& p : plugs) {
        const boxsim::PtyBox& box = *p->box;
        const bool updated = answered_ok(box) && box.check_confirmed();
        f.updated += updated ? 1 : 0;
        f.failed += updated ? 0 : 1;
        f.pulled += p->kind == Kind::pulled && box.vanished() ? 1 : 0;
        f.back += box.comebacks();
        if (p->ends_after - p->ends_before != 1)
            f.breaks << QStringLiteral("a box on slot %1 was updated %2 times").arg(p->slot).arg(p->ends_after - p->ends_before);
        if (p->frames_when_back >= 0 && qint64(box.frames().size()) != p->frames_when_back)
            f.breaks << QStringLiteral("a box on slot %1 was sent %2 frames after it came back")
                            .arg(p->slot).arg(qint64(box.frames().size()) - p->frames_when_back);
        if (updated && box.comebacks() != 1)
            f.breaks << QStringLiteral("an updated box on slot %1 did not come back").arg(p->slot);
    }

    // What the station says, every way it says it, against those records.
    const QJsonObject& summary = said.summary;
    const QString metrics = read_all(dir.filePath("kest.prom"));
    int logged_complete = 0;
    int logs = 0;
    for (const QFileInfo& log : QDir(dir.filePath("logs")).entryInfoList(QDir::Files)) {
        ++logs;
        logged_complete += read_all(log.filePath()).contains(QLatin1String(" update complete\n")) ? 1 : 0;
    }
    int ends = 0;
    for (int n : qAsConst(said.ends))
        ends += n;
    const auto agree = [&f](const QString& what, int station, int boxes) {
        if (station != boxes)
            f.breaks << QStringLiteral("%1: the station says %2, the boxes %3").arg(what).arg(station).arg(boxes);
    };
    agree(QStringLiteral("updated (summary)"), summary.value("updated").toInt(-1), f.updated);
    // A box whose probe went unanswered is counted as a port without a box, not as failed.
    f.no_box = summary.value("no_box").toInt(-1);
    agree(QStringLiteral("not updated (summary: failed and without a box)"),
          summary.value("failed").toInt(-1) + f.no_box, f.failed);
    // A box away for less than the watch's poll is seen to have stayed.
    agree(QStringLiteral("back or stayed (summary)"),
          summary.value("back_or_other").toInt(-1) + summary.value("stayed").toInt(-1), f.back);
    agree(QStringLiteral("updated (metrics)"), metric_sum(metrics, QStringLiteral("kest_flash_updates_total\\{result=\"complete\"\\}")), f.updated);
    agree(QStringLiteral("not updated (metrics: failed and no_box)"),
          metric_sum(metrics, QStringLiteral("kest_flash_updates_total\\{result=\"(?:failed\",step=\"\\w+|no_box)\"\\}")),
          f.failed);
    agree(QStringLiteral("back or stayed (metrics)"),
          metric_sum(metrics, QStringLiteral("kest_flash_restarts_total\\{result=\"(?:back_or_other|stayed)\"\\}")), f.back);
    agree(QStringLiteral("updates (logs)"), logs, f.plug_ins);
    agree(QStringLiteral("updated (logs)"), logged_complete, f.updated);
    agree(QStringLiteral("updates (final events)"), ends, f.plug_ins);
    // Ctrl-C on an idle watch: 0, or 1 after a failure or a box back on its
    // port that the station could not tell from another (a sanitizer's
    // report makes it neither). A pseudo-terminal has no serial number, and a
    // box away for less than a poll is seen to have stayed, so which of the
    // two a box that came back was is the station's word; their sum is
    // checked against the boxes above.
    agree(QStringLiteral("exit code"), station.exitStatus() == QProcess::NormalExit ? station.exitCode() : -1,
          f.failed > 0 || summary.value("back_or_other").toInt(-1) > 0 ? 1 : 0);
    if (f.rss_kib_at_50 >= 0 && f.rss_kib_at_end - f.rss_kib_at_50 > rss_growth_limit_kib)
        f.breaks << QStringLiteral("resident memory grew by %1 KiB after %2 plug-ins").arg(f.rss_kib_at_end - f.rss_kib_at_50).arg(sample_after);
    if (f.fds_at_50 >= 0 && f.fds_at_end != f.fds_at_50)
        f.breaks << QStringLiteral("open descriptors went from %1 to %2").arg(f.fds_at_50).arg(f.fds_at_end);
    if (!f.breaks.isEmpty())
        f.breaks << QStringLiteral("stderr of kest-flash:\n%1").arg(read_all(dir.filePath("err.txt")).right(4000));
    f.wall_ms = wall.elapsed();
    return f;
}

} // namespace stationsoak
