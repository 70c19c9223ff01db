// A station's metrics as a factory sees them: kest-flash updating emulated
// boxes on pseudo-terminals, the real node exporter serving its metrics file
// on a loopback port, a real Prometheus scraping the exporter, and the
// counters asked of Prometheus's HTTP API.
#include "clitools.h"
#include "boxlink.h"
#include "testbox.h"
#include "testimage.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

using namespace clitools;

namespace {

// The limit of one wait_for() call, start-up of the servers included; a wait ends as soon as the
// wanted samples are there.
constexpr int scrape_wait_ms = 60000;  // scrapes come every second
// How long a server may take to end after terminate() before it is killed.
constexpr int stop_ms = 15000;

// A loopback port free at the moment of asking.
quint16 free_port()
{
    // Port 0 lets the system choose. The probe closes when it goes out of scope, which frees the
    // number for the server started with it later.
    QTcpServer probe;
    // QVERIFY can't be used here, as it returns without a value; qFatal ends the whole program
    // instead.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free loopback port: %s", qPrintable(probe.errorString()));
    return probe.serverPort();
}

// One of the two servers, stopped when the test ends however it ends.
class Server
{
public:
    // Returns without waiting for the program to come up; the test finds out by polling. Relative
    // paths the program uses resolve inside `dir`.
    Server(const QString& program, const QStringList& arguments, const QString& dir)
    {
        process.setWorkingDirectory(dir);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }
    // Asks the process to end and kills it only after the grace time. The last wait lets the
    // killed process finish before its QProcess is destroyed.
    ~Server()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(stop_ms)) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool running() const { return process.state() == QProcess::Running; }
    // Reading drains the buffer, so a second call gives only what was printed since the first. It
    // holds standard output and error together.
    QString said() { return QString::fromLocal8Bit(process.readAll()); }

private:
    QProcess process;
};

// Asks Prometheus's HTTP API for an instant query; the "result" array, or
// an empty one while Prometheus cannot answer.
QJsonArray query(QNetworkAccessManager& http, quint16 port, const QString& expression)
{
    QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(port));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("query"), expression);
    url.setQuery(q);
    QNetworkReply* reply = http.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait if no reply comes within ten seconds. With the loop as its context, the timer
    // can't fire once the loop is gone.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // A timeout leaves the body empty, which parses to an empty object without a "status", so it
    // ends in the same empty result as a refused connection or an error answer.
    const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->abort();
    // wait_for() asks again and again, so replies are released as it goes instead of piling up in
    // the manager until the test ends.
    reply->deleteLater();
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    if (answer.value(QStringLiteral("status")).toString() != QLatin1String("success"))
        return {};
    return answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray();
}

// The samples of a query's result as "label=value,... → value" lines, for
// comparing and for a readable failure.
QStringList samples(const QJsonArray& result)
{
    QStringList lines;
    for (const QJsonValue& v : result) {
        const QJsonObject metric = v.toObject().value(QStringLiteral("metric")).toObject();
        QStringList labels;
        for (const QString& key : metric.keys()) {
            // These labels say where a sample came from, not what it counts, and "instance" holds
            // a port that changes from run to run. A metric with no other label becomes " -> 1",
            // with nothing before the arrow.
            if (key != QLatin1String("instance") && key != QLatin1String("job") && key != QLatin1String("__name__"))
                labels.append(key + QLatin1Char('=') + metric.value(key).toString());
        }
        // A sample's value is a pair of timestamp and number, the number written as a string; only
        // the second is wanted.
        lines.append(labels.join(QLatin1Char(',')) + QStringLiteral(" -> ")
                     + v.toObject().value(QStringLiteral("value")).toArray().at(1).toString());
    }
    // Makes the comparison independent of the order in the answer. Expected lists must therefore
    // be written in sorted order too.
    lines.sort();
    return lines;
}

// Polls until the samples equal `want`, and on timeout returns the last ones seen, so the caller
// must still compare and can show the difference. The limit is checked between queries, so a slow
// one can overrun it.
QStringList wait_for(QNetworkAccessManager& http, quint16 port, const QString& expression,
                     const QStringList& want)
{
    QElapsedTimer clock;
    clock.start();
    QStringList got;
    while (clock.elapsed() < scrape_wait_ms) {
        got = samples(query(http, port, expression));
        if (got == want)
            break;
        QTest::qWait(250);
    }
    return got;
}

} // namespace

class TestFlashPrometheus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void station_counts_reach_prometheus();

private:
    QString exporter;
    QString prometheus;
};

void TestFlashPrometheus::initTestCase()
{
    exporter = QStandardPaths::findExecutable(QStringLiteral("prometheus-node-exporter"));
    prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
    // A skip in initTestCase() skips the test functions as well, so they can rely on both paths
    // being set.
    if (exporter.isEmpty() || prometheus.isEmpty())
        QSKIP("prometheus and prometheus-node-exporter are not installed (scripts/deps.sh metrics)");
}

void TestFlashPrometheus::station_counts_reach_prometheus()
{
    // Declared before the servers, so it is destroyed after them: both have stopped before their
    // directory is removed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("textfile")));
    const QString textfile = dir.filePath(QStringLiteral("textfile"));
    const QString metrics = textfile + QStringLiteral("/kest-flash.prom");
    const quint16 exporter_port = free_port();
    const quint16 prometheus_port = free_port();

    // The exporter serves the textfile collector only, on loopback.
    Server node(exporter, {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(exporter_port),
                           "--collector.disable-defaults", "--collector.textfile",
                           "--collector.textfile.directory=" + textfile, "--web.disable-exporter-metrics"},
                dir.path());
    // Prometheus with its own configuration and storage, on loopback,
    // scraping the exporter every second; nothing else is configured.
    const QString config = testimage::write_file(dir.filePath(QStringLiteral("prometheus.yml")),
        QStringLiteral("global:\n"
                              "  scrape_interval: 1s\n"
                              "  evaluation_interval: 1s\n"
                              "scrape_configs:\n"
                              "  - job_name: kest-station\n"
                              "    static_configs:\n"
                              "      - targets: ['127.0.0.1:%1']\n").arg(exporter_port).toUtf8());
    Server prom(prometheus, {"--config.file=" + config, "--storage.tsdb.path=" + dir.filePath("tsdb"),
                             QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(prometheus_port)},
                dir.path());

    QNetworkAccessManager http;
    // Keeps a proxy configured on the machine from catching these loopback requests.
    http.setProxy(QNetworkProxy::NoProxy);
    // Prometheus sets "up" to 1 for a target it scraped successfully. Waiting for it first
    // separates a broken set-up from wrong counts, and the failure message carries what both
    // servers printed.
    const QStringList up = wait_for(http, prometheus_port, "up", {" -> 1"});
    QVERIFY2(up == QStringList{" -> 1"},
             qPrintable(QStringLiteral("the exporter is not scraped: %1\nexporter: %2\nprometheus: %3")
                            .arg(up.join(' '), node.said(), prom.said())));

    // The station: two boxes that take the image, one that refuses its fourth block.
    const QString image = testimage::write_file(dir.filePath(QStringLiteral("eight.bin")), testbox::image(8));
    std::unique_ptr<boxsim::PtyBox> a, b, refusing;
    // The boxes are made inside the callable because the arguments need their device names. Each
    // call replaces all three, so the conditions below look at the latest ones.
    const Run r = run_flash_until(
        [&] {
            a = serve_box();
            b = serve_box();
            refusing = serve_box({"write:refuse@block=3"});
            return QStringList{"--port", a->device(), "--port", b->device(), "--port", refusing->device(),
                               "--image", image, "--fast", "--metrics", metrics};
        },
        [&](const Run&) { return a->started() && b->started() && refusing->count(boxlink::cmd_write) >= 4; });
    // One refused box is enough for exit code 1, although the other two were updated.
    QCOMPARE(r.code, 1);
    QVERIFY(a->started() && b->started() && !refusing->started());

    // Outcomes that did not happen are expected too, with 0: the metrics file has to name every
    // series listed here, not just the two that counted something.
    const QStringList want_counts{"result=complete -> 2",
                                  "result=failed,step=boot -> 0",
                                  "result=failed,step=check -> 0",
                                  "result=failed,step=erase -> 0",
                                  "result=failed,step=found -> 0",
                                  "result=failed,step=info -> 0",
                                  "result=failed,step=ok -> 0",
                                  "result=failed,step=write -> 1",
                                  "result=interrupted -> 0",
                                  "result=no_box -> 0"};
    const QStringList counts = wait_for(http, prometheus_port, "kest_flash_updates_total", want_counts);
    QCOMPARE(counts, want_counts);
    // Asked once, without waiting: this relies on the scrape that brought the final counts having
    // brought the other metrics as well. The 3 is two complete updates and one failed, so a
    // failure's duration is counted too.
    QCOMPARE(samples(query(http, prometheus_port, "kest_flash_update_duration_seconds_count")),
             QStringList{" -> 3"});
    QCOMPARE(samples(query(http, prometheus_port, "kest_flash_boxes_updating")), QStringList{" -> 0"});
    const QStringList info = samples(query(http, prometheus_port, "kest_flash_info"));
    QCOMPARE(info.size(), 1);
    // Hashes the image built anew, so testbox::image(8) must give the same bytes on each call.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(testbox::image(8), QCryptographicHash::Sha256).toHex());
    // Drops the value after the arrow and splits the rest into "key=value" parts; labels beyond
    // the three checked below are allowed.
    const QStringList labels = info.constFirst().section(QStringLiteral(" -> "), 0, 0).split(QLatin1Char(','));
    for (const QString& label : {"image_identity=" + QString::fromLatin1(boxsim::Config().identity), "image_sha256=" + sha256,
                                 QStringLiteral("mode=fast")})
        QVERIFY2(labels.contains(label), qPrintable(info.constFirst()));
    QVERIFY(node.running() && prom.running());
}

// A core application is needed here, since the processes, the network requests and the waits run
// on its event loop.
QTEST_GUILESS_MAIN(TestFlashPrometheus)
#include "tst_flashprometheus.moc"
