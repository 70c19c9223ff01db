// kest-flash --verify: whether a box holds the image, asked with an update's
// frames but erase and write, against emulated boxes on pseudo-terminals.
#include "clitools.h"
#include "eventrules.h"
#include "firmwareimage.h"
#include "boxlink.h"
#include "testbox.h"
#include "testimage.h"
#include "updateplan.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace clitools;

namespace {

// Runs the flasher with --verify and judges it from both ends: exit code, output, logs and metrics
// on the host's side, the frames taken on the box's side. serve_holding starts a box with the
// wanted flash, one lambda gives run_flash_until the arguments, and a second tells it whether a
// run came out as expected. The boxes are made inside the argument lambda but owned outside it,
// because the checks read their counts after the run. The image file that initTestCase writes is
// what the program is given throughout.
constexpr int blocks = 4;

// A file that cannot be opened reads as empty text, so a check that something is absent means
// little unless another check finds something present.
QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The commands a box took off the line, in order, by name, each run of one
// command counted once: a late reply has the host send a frame again, as the
// protocol lets it, so how often each went out is judged apart.
QStringList commands(const boxsim::PtyBox& box)
{
    const QMap<quint8, QString> names{{boxlink::cmd_test, "test"}, {boxlink::cmd_boot_entry, "boot"},
                                      {boxlink::cmd_info, "info"}, {boxlink::cmd_erase, "erase"},
                                      {boxlink::cmd_write, "write"}, {boxlink::cmd_check, "check"},
                                      {boxlink::cmd_ok, "ok"}};
    QStringList out;
    for (const boxsim::Frame& f : box.frames()) {
        // Damaged frames and unlisted commands get names of their own, so a stray one shows up in
        // the comparison instead of dropping out.
        const QString name = f.good() ? names.value(f.command, "other") : QStringLiteral("bad frame");
        // Only neighbours are merged: test, test, boot, test becomes test, boot, test, which keeps
        // the second test after the boot entry visible.
        if (out.isEmpty() || out.constLast() != name)
            out << name;
    }
    return out;
}

// A box whose flash holds `image` prepared as an update writes it; empty: as found.
std::unique_ptr<boxsim::PtyBox> serve_holding(const QByteArray& image, const QStringList& faults = {})
{
    boxsim::Config config = testbox::config(faults);
    // The box gets the prepared form, not the raw image. With an empty image, holds stays as
    // testbox::config left it.
    if (!image.isEmpty())
        config.holds = firmware::prepare_image(image).data;
    auto box = std::make_unique<boxsim::PtyBox>(config);
    // QVERIFY returns without a value and cannot be used in a function that returns a box, so a
    // failed start ends the whole run here.
    if (!box->start())
        qFatal("no pseudo-terminal: %s", qPrintable(box->error()));
    return box;
}

} // namespace

class TestFlashVerify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void one_box_data();
    void one_box();
    void after_an_update();
    void station_counts_each_verdict();

private:
    // Lives as long as the test object, so the image file stays in place for every test and is
    // removed at the end.
    QTemporaryDir dir;
    QString image_file;
    QByteArray image;
};

void TestFlashVerify::initTestCase()
{
    // A failure here makes Qt Test skip the other tests, which all need the image file.
    QVERIFY(dir.isValid());
    image = testbox::image(blocks);
    image_file = testimage::write_file(dir.filePath("four.bin"), image);
}

void TestFlashVerify::one_box_data()
{
    QTest::addColumn<QString>("holds");      // "this", "other" (another image of the same box), "nothing"
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");       // the outcome line
    QTest::addColumn<QStringList>("sent");   // the commands the box took

    // The two lists differ only in the closing ok: the restart is asked for only once the check
    // has confirmed the image.
    const QStringList confirmed{"test", "boot", "test", "info", "check", "ok"};
    const QStringList refused{"test", "boot", "test", "info", "check"};
    QTest::newRow("holds the image") << "this" << QStringList{} << QStringList{} << 0
                                     << "box holds this image" << confirmed;
    QTest::newRow("holds the image, fast") << "this" << QStringList{} << QStringList{"--fast"} << 0
                                           << "box holds this image" << confirmed;
    QTest::newRow("holds another image") << "other" << QStringList{} << QStringList{} << 1
                                         << "box does not hold this image" << refused;
    QTest::newRow("erased, fast") << "nothing" << QStringList{} << QStringList{"--fast"} << 1
                                  << "box does not hold this image" << refused;
    // No answer to the check is no refusal.
    QTest::newRow("silent at the check") << "other" << QStringList{"check:silent"} << QStringList{} << 1
                                         << "box gave no valid answer to the image check" << refused;
    // The box takes the ok but does not answer it, so the full list of commands is expected
    // although the exit code is 1.
    QTest::newRow("restart not acknowledged") << "this" << QStringList{"ok:silent"} << QStringList{} << 1
                                              << "box did not acknowledge restart" << confirmed;
}

void TestFlashVerify::one_box()
{
    QFETCH(QString, holds);
    QFETCH(QStringList, faults);
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QStringList, sent);

    // Stays empty for "nothing". The other image has five blocks against the four in the file, so
    // the two cannot be equal.
    QByteArray held;
    if (holds == "this")
        held = image;
    else if (holds == "other")
        held = testbox::image(blocks + 1);
    std::unique_ptr<boxsim::PtyBox> box;
    const Run r = run_flash_until(
        [&] {
            // A new box each time arguments are asked for, so the frame counts below start from
            // zero and belong to one run.
            box = serve_holding(held, faults);
            return QStringList{"--verify", "--port", box->device(), "--image", image_file, "--json"} + options;
        },
        [&](const Run& run) { return run.code == code && run.err == said + "\n"; });
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, said + "\n");
    // The box takes the last frames off its line on its own thread, maybe
    // after the program has ended.
    QTRY_COMPARE_WITH_TIMEOUT(commands(*box), sent, 5000);
    // Never more tries than an update makes; a refusal fails each one.
    QVERIFY(box->count(boxlink::cmd_check) <= updateplan::max_attempts);
    QCOMPARE(box->count(boxlink::cmd_erase) + box->count(boxlink::cmd_write), 0);
    // The bound above also admits fewer tries; a refusal has to use them all. The wait is needed
    // because merged commands can already match while repeated checks are still arriving.
    if (said == "box does not hold this image")
        QTRY_COMPARE_WITH_TIMEOUT(box->count(boxlink::cmd_check), updateplan::max_attempts, 5000);

    eventrules::Events events;
    for (const QString& line : lines(r.out)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // A missing or non-numeric value becomes -1, which keeps it apart from a real 0.
        events.append({o.value("event").toString(), o.value("value").toInt(-1)});
    }
    const QStringList broken = eventrules::broken_rules(events, blocks, updateplan::Mode::verify);
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    // A silent check and an unacknowledged restart must end at 0 just as a refusal does.
    QCOMPARE(eventrules::result(events), code == 0 ? 100 : 0);
}

void TestFlashVerify::after_an_update()
{
    // A box just updated holds the image; asked about another image, it does not.
    std::unique_ptr<boxsim::PtyBox> box;
    const Run update = run_flash_until(
        [&] {
            // Only the update starts a box. Both verify runs below reuse it, so they ask about the
            // flash the update left.
            box = serve_holding(QByteArray());
            return QStringList{"--port", box->device(), "--image", image_file, "--fast"};
        },
        [](const Run& run) { return run.code == 0; });
    QVERIFY2(update.code == 0, qPrintable(update.err));
    const QString other = testimage::write_file(dir.filePath("five.bin"), testbox::image(blocks + 1));
    const auto verify = [&](const QString& file, const QString& said) {
        // The yes verdict goes to standard output and the no verdict to standard error; joining
        // the two lets one condition serve both.
        return run_flash_until([&] { return QStringList{"--verify", "--port", box->device(), "--image", file}; },
                               [&](const Run& run) { return (run.out + run.err).endsWith(said + "\n"); });
    };
    const Run same = verify(image_file, "box holds this image");
    const Run different = verify(other, "box does not hold this image");
    QVERIFY2(same.code == 0, qPrintable(same.err));
    QCOMPARE(lines(same.out).constLast(), QStringLiteral("box holds this image"));
    QCOMPARE(different.code, 1);
    QCOMPARE(different.err, QStringLiteral("box does not hold this image\n"));
    // The single erase is the update's own: two verify runs later the count has not moved and the
    // four written blocks are still there.
    QCOMPARE(box->count(boxlink::cmd_erase), 1);
    QCOMPARE(box->state().blocks_written(), blocks);
}

void TestFlashVerify::station_counts_each_verdict()
{
    const QString metrics = dir.filePath("verify.prom");
    const QString logs = dir.filePath("logs");
    std::unique_ptr<boxsim::PtyBox> a, b;
    const Run r = run_flash_until(
        [&] {
            // Logs left by an earlier call would add verdicts to the two expected below.
            QDir(logs).removeRecursively();
            a = serve_holding(image);
            b = serve_holding(QByteArray());
            return QStringList{"--verify", "--port", a->device(), "--port", b->device(), "--image", image_file,
                               "--json", "--metrics", metrics, "--log", logs};
        },
        [&](const Run& run) {
            return run.err.contains(a->device() + ": box holds this image")
                && run.err.contains(b->device() + ": box does not hold this image");
        });
    // One box without the image is enough for exit code 1, yet it counts as not_held and leaves
    // failed at 0.
    QCOMPARE(r.code, 1);
    const QJsonObject summary = QJsonDocument::fromJson(lines(r.out).constLast().toUtf8()).object();
    QCOMPARE(summary.value("verified").toInt(), 1);
    QCOMPARE(summary.value("not_held").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 0);
    QVERIFY(!summary.contains("updated"));
    // Rows are expected in the order of the --port options: a first, then b.
    const QJsonArray rows = summary.value("summary").toArray();
    QCOMPARE(rows.at(0).toObject().value("result").toString(), QStringLiteral("box holds this image"));
    QCOMPARE(rows.at(1).toObject().value("ok").toBool(), false);

    // A label of its own for each verdict; no series for steps a verify skips.
    const QStringList text = lines(read_text(metrics));
    QVERIFY(text.contains("kest_flash_updates_total{result=\"verified\"} 1"));
    QVERIFY(text.contains("kest_flash_updates_total{result=\"not_held\"} 1"));
    QVERIFY(text.contains("kest_flash_updates_total{result=\"failed\",step=\"check\"} 0"));
    QVERIFY(!read_text(metrics).contains("step=\"erase\""));
    QVERIFY(!read_text(metrics).contains("result=\"complete\""));

    // Each box's log ends with its verdict.
    QStringList verdicts;
    // Drops the first space-separated field of the last line, so "12 box holds this image" would
    // give "box holds this image".
    for (const QString& name : QDir(logs).entryList(QDir::Files))
        verdicts << lines(read_text(QDir(logs).filePath(name))).constLast().section(' ', 1, -1, QString::SectionSkipEmpty);
    // Files are listed by name, which need not follow the order of the boxes; sorted, "box does"
    // comes before "box holds".
    verdicts.sort();
    QCOMPARE(verdicts, QStringList({"box does not hold this image", "box holds this image"}));
    QCOMPARE(a->count(boxlink::cmd_erase) + b->count(boxlink::cmd_erase), 0);
    QCOMPARE(a->count(boxlink::cmd_write) + b->count(boxlink::cmd_write), 0);
}

QTEST_GUILESS_MAIN(TestFlashVerify)
#include "tst_flashverify.moc"
