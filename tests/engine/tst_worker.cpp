// The update worker against emulated boxes in virtual time: the event
// sequence, every step's attempts, time-outs and pauses, discovery over
// several ports, port failures and interruption. The boxes misbehave by the
// emulator's fault rules, in the text form kest-boxsim takes.
#include "boxcmd.h"
#include "boxemulator.h"
#include "boxlink.h"
#include "builtin.h"
#include "eventrules.h"
#include "firmwareimage.h"
#include "linerules.h"
#include "replyframe.h"
#include "testbox.h"
#include "testimage.h"
#include "virtualfacility.h"
#include "workerrun.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using std::chrono::milliseconds;
using Op = VirtualFacility::Op;
using Events = QList<QPair<QString, int>>;
using Box = std::shared_ptr<boxsim::BoxEmulator>;

namespace {

using builtin::image_path;

firmware::PreparedImage built_in()
{
    return builtin::prepared();
}

// A box claiming `identity` (the built-in image's by default) that
// misbehaves by `rules`; its flash holds `holds` from the start.
Box make_box(const QStringList& rules = {}, const QByteArray& identity = built_in().identity,
             const QByteArray& holds = QByteArray())
{
    boxsim::Config config = testbox::config(rules, identity);
    config.holds = holds;
    return std::make_shared<boxsim::BoxEmulator>(config);
}

// The line bytes of a reply, in hex, for a reply= rule.
QString reply_hex(quint8 code, const QByteArray& payload)
{
    return QString::fromLatin1(boxlink::adhead(boxsim::build_reply(code, payload)).toHex());
}

// A device that never answers.
VirtualFacility::Answer silent_device(const QByteArray&)
{
    return {};
}

// The worker's events once `run` has ended; a run that hangs ends the test.
// Every run is judged by the rules when released or destroyed.
Events ended(WorkerRun& run)
{
    if (!run.go())
        qFatal("worker did not finish");
    return run.events();
}

QStringList names(const Events& events)
{
    QStringList out;
    QString last;
    for (const auto& e : events) {
        if (e.first != last)
            out.append(e.first);
        last = e.first;
    }
    return out;
}

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(background); }
    void construction();
    void complete_update();
    void step_fails_data();
    void step_fails();
    void discovery_order();
    void info_retry_then_success();
    void info_pause_and_unusable_image();
    void write_attempts_data();
    void write_attempts();
    void erase_polls_until_reply();
    void port_failures_data();
    void port_failures();
    void interruption_data();
    void interruption();
    void verify_data();
    void verify();
};

void TestWorker::construction()
{
    MySerial worker;
    QCOMPARE(worker.found_port(), QString());
    QVERIFY(worker.prepared_image().isEmpty());
    QVERIFY(!worker.isRunning());
    // Destroying a worker that never ran opens and closes nothing.
}

void TestWorker::complete_update()
{
    const firmware::PreparedImage image = built_in();
    const int k = image.data.size() / boxlink::block_size;
    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    const Box box = make_box();
    line->add_box("ttyBOX", box);
    const Events events = ended(run);

    QCOMPARE(events.size(), 5 + k + 3);
    QCOMPARE(events.mid(0, 5), (Events{{"found", 2}, {"boot", 4}, {"info", 6}, {"erase", 8}, {"write", 10}}));
    for (int j = 0; j < k; ++j) {
        // The protocol's formula, written here again on purpose: the oracle
        // does not read the engine's plan it checks.
        const int expected = 13 + int(qint64(85) * j / k);
        QCOMPARE(events[5 + j], qMakePair(QString("write"), expected));
    }
    QCOMPARE(events.mid(5 + k), (Events{{"check", 97}, {"ok", 100}, {"ans", 100}}));

    // What the box received: probe, boot entry, test, info, erase, k blocks, check, ok.
    const auto frames = line->frames("ttyBOX");
    QCOMPARE(int(frames.size()), 2 + 1 + 1 + 1 + k + 1 + 1);
    QCOMPARE(frames[0], boxlink::probe_frame());
    QCOMPARE(frames[1], boxlink::boot_entry_frame());
    QByteArray erase_payload = QByteArray::fromHex("00 00400008");
    boxlink::append_u32(erase_payload, quint32(image.data.size()));
    QCOMPARE(frames[4].mid(4, 9), erase_payload);
    // The blocks carry the prepared image in order, its info block's first word 0xFF.
    QByteArray written;
    for (int j = 0; j < k; ++j) {
        const QByteArray& frame = frames[5 + j];
        QCOMPARE(boxlink::read_u32(frame, 5), boxlink::app_address + quint32(128 * j));
        written += frame.mid(9, boxlink::block_size);
    }
    QCOMPARE(written, image.data);
    QCOMPARE(image.data.mid(int(image.info_offset), 4), QByteArray(4, char(0xFF)));
    QCOMPARE(frames[5 + k], boxlink::build_frame(boxlink::cmd_check,
        boxlink::check_payload(quint32(image.data.size()), firmware::image_checksum(image.data))));
    QCOMPARE(run.worker().found_port(), QString("ttyBOX"));
    QCOMPARE(run.worker().prepared_image(), image.data);

    // Timing in virtual time: the probe's read ends with its 7th byte, then the
    // 1 s pause, and every other exchange lasts its whole 0.07 s read.
    const auto expected = milliseconds(1000) + milliseconds(70) * (1 + 1 + 1 + k + 1 + 1);
    QCOMPARE(line->now(), std::chrono::duration_cast<VirtualFacility::us>(expected));

    // The box holds the image and confirmed it.
    const QStringList false_success = linerules::false_success(*box, image.data);
    QVERIFY2(false_success.isEmpty(), qPrintable(false_success.join("; ")));

    // The worker's port stays open after the run and closes with the worker.
    QVERIFY(line->is_open("ttyBOX"));
    QVERIFY(run.broken().isEmpty());
    QVERIFY(!line->is_open("ttyBOX"));
}

void TestWorker::step_fails_data()
{
    QTest::addColumn<QStringList>("rules"); // the box's fault rules
    QTest::addColumn<quint8>("code");       // the failing step's command
    QTest::addColumn<QString>("step");      // last announcement before ("ans", 0)
    QTest::addColumn<int>("sent");          // commands of that code the box got
    QTest::addColumn<int>("ms");            // virtual time the failing step took

    // The probe is a test frame too: the boot step's tests are the 2nd to 4th.
    const QStringList boot_silent = {"test:silent@nth=2", "test:silent@nth=3", "test:silent@nth=4"};
    QTest::newRow("boot: silent") << boot_silent << boxlink::cmd_test << "boot" << 4 << 210;
    QTest::newRow("info: silent") << QStringList{"info:silent"} << boxlink::cmd_info << "info" << 3 << 1210;
    QTest::newRow("erase: silent") << QStringList{"erase:silent"} << boxlink::cmd_erase << "erase" << 3 << 17100;
    QTest::newRow("erase: status 2") << QStringList{"erase:refuse=2"} << boxlink::cmd_erase << "erase" << 3 << 210;
    QTest::newRow("write: block refused") << QStringList{"write:refuse"} << boxlink::cmd_write << "write" << 1 << 70;
    QTest::newRow("check: silent") << QStringList{"check:silent"} << boxlink::cmd_check << "check" << 3 << 210;
    QTest::newRow("check: status 1") << QStringList{"check:refuse"} << boxlink::cmd_check << "check" << 3 << 210;
    QTest::newRow("reboot: silent") << QStringList{"ok:silent"} << boxlink::cmd_ok << "ok" << 3 << 210;
}

void TestWorker::step_fails()
{
    QFETCH(QStringList, rules);
    QFETCH(quint8, code);
    QFETCH(QString, step);
    QFETCH(int, sent);
    QFETCH(int, ms);

    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    const Box box = make_box(rules);
    line->add_box("ttyBOX", box);
    const Events events = ended(run);

    QCOMPARE(events.last(), qMakePair(QString("ans"), 0));
    QCOMPARE(events[events.size() - 2].first, step);
    const QStringList all = {"found", "boot", "info", "erase", "write", "check", "ok"};
    QCOMPARE(names(events), all.mid(0, all.indexOf(step) + 1) + QStringList{"ans"});
    QCOMPARE(box->count(code), sent);
    if (step == "write")
        QCOMPARE(events.mid(events.size() - 3), (Events{{"write", 10}, {"write", 13}, {"ans", 0}}));

    // The failing step's time: from its announcement's first exchange to the end.
    const auto ops = line->ops();
    // The step's first command; for the boot step the probe's test frame comes first.
    int skip = code == boxlink::cmd_test ? 1 : 0;
    auto first = std::find_if(ops.begin(), ops.end(), [&](const Op& op) {
        return op.kind == Op::Write && quint8(boxlink::dehead(op.bytes)[3]) == code && skip-- == 0;
    });
    QVERIFY(first != ops.end());
    auto took = line->now() - first->at;
    if (step == "info") // the identity pause comes before the first info command
        took += milliseconds(1000);
    QCOMPARE(std::chrono::duration_cast<milliseconds>(took).count(), qint64(ms));
    // Nothing is sent after the failing step's attempts.
    QCOMPARE(quint8(line->frames("ttyBOX").back()[3]), code);
}

void TestWorker::discovery_order()
{
    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    const Box good1 = make_box(), good2 = make_box();
    line->add_port("ttyS0", silent_device);
    line->add_port("ttyS1", silent_device, false);                  // held elsewhere
    line->add_box("ttyS2", make_box({"test:reply=21a50301000025"})); // 21 A5: no box
    line->add_box("ttyS3", make_box({"test:reply=a52103010000"}));   // six bytes
    line->add_box("ttyUSB0", good1);
    line->add_box("ttyUSB1", good2);
    ended(run);

    QCOMPARE(run.worker().found_port(), QString("ttyUSB0"));
    QCOMPARE(line->open_count("ttyUSB1"), 0);
    QStringList opened;
    for (const Op& op : line->ops()) {
        if (op.kind == Op::Open) {
            opened.append(op.port);
            QCOMPARE(op.timeout, VirtualFacility::us(opened.size() <= 4 ? 100000 : 70000));
        }
    }
    QCOMPARE(opened, (QStringList{"ttyS0", "ttyS2", "ttyS3", "ttyUSB0", "ttyUSB0"}));
    QCOMPARE(line->frames("ttyUSB0").at(1), boxlink::boot_entry_frame());
    QVERIFY(good1->booted());
    QVERIFY(good2->frames().empty());
    // That every discovery connection was closed before the next port was
    // tried, the run is checked by the line's rules.
}

void TestWorker::info_retry_then_success()
{
    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    QByteArray other = built_in().identity;
    other[12] = char(other[12] ^ 1); // differs in reply byte 16 only
    const Box box = make_box({"info:identity=" + QString::fromLatin1(other.toHex()) + "@nth=1",
                              "info:reply=" + reply_hex(boxlink::cmd_info, built_in().identity.left(11)) + "@nth=2"});
    line->add_box("ttyBOX", box);
    const Events events = ended(run);
    QCOMPARE(events.last().second, 100);
    QCOMPARE(box->count(boxlink::cmd_info), 3);

    const auto refused_first_line = std::make_shared<VirtualFacility>();
    WorkerRun refused_first(image_path, refused_first_line);
    const Box box2 = make_box({"info:reply=a521020e000000@nth=1"});
    refused_first_line->add_box("ttyBOX", box2);
    QCOMPARE(ended(refused_first).last().second, 100);
    QCOMPARE(box2->count(boxlink::cmd_info), 2);
}

void TestWorker::info_pause_and_unusable_image()
{
    // The 1 s pause lies between the boot step's reply and the first info command.
    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    line->add_box("ttyBOX", make_box());
    ended(run);
    const auto ops = line->ops();
    VirtualFacility::us slept{0};
    int i = 0;
    while (!(ops[i].kind == Op::Write && boxlink::dehead(ops[i].bytes)[3] == char(boxlink::cmd_info)))
        if (ops[i++].kind == Op::Sleep)
            slept += ops[i - 1].timeout;
    QCOMPARE(slept, VirtualFacility::us(1000000));

    // An image that cannot be used fails the step at once: no pause, no info command.
    const auto missing_line = std::make_shared<VirtualFacility>();
    WorkerRun missing(":/bg/none.bin", missing_line);
    const Box box2 = make_box();
    missing_line->add_box("ttyBOX", box2);
    QCOMPARE(names(ended(missing)), (QStringList{"found", "boot", "info", "ans"}));
    QCOMPARE(box2->count(boxlink::cmd_info), 0);
    for (const Op& op : missing_line->ops())
        QVERIFY(op.kind != Op::Sleep);
}

void TestWorker::write_attempts_data()
{
    QTest::addColumn<QStringList>("rules"); // how the box answers the one block
    QTest::addColumn<int>("sent");          // writes of the block
    QTest::addColumn<QList<int>>("block0_events");
    QTest::addColumn<QString>("last_step"); // before the final event
    QTest::addColumn<int>("result");

    const QString bad_sum = "write:reply=a52107f20000400008000000"; // a write reply whose checksum fails
    const QString nine_bytes = "write:reply=" + reply_hex(boxlink::cmd_write, QByteArray(4, '\0'));
    // A silent box never programmed the block: the update goes on, and the check step fails.
    QTest::newRow("silent: passed over, no second attempt")
        << QStringList{"write:silent"} << 1 << QList<int>{13} << "check" << 0;
    QTest::newRow("three bad checksums: passed over")
        << QStringList{bad_sum} << 3 << QList<int>{13, 13, 13} << "ok" << 100;
    QTest::newRow("bad checksum, then written")
        << QStringList{bad_sum + "@nth=1"} << 2 << QList<int>{13, 13} << "ok" << 100;
    QTest::newRow("nine-byte reply: passed over") << QStringList{nine_bytes} << 1 << QList<int>{13} << "ok" << 100;
    QTest::newRow("refused block fails the step")
        << QStringList{"write:refuse"} << 1 << QList<int>{13} << "write" << 0;
}

void TestWorker::write_attempts()
{
    QFETCH(QStringList, rules);
    QFETCH(int, sent);
    QFETCH(QList<int>, block0_events);
    QFETCH(QString, last_step);
    QFETCH(int, result);

    // A one-block image: each event names block 0 or the next step.
    const QByteArray small = testbox::image(1);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(testimage::write_file(dir.filePath("one_block.bin"), small), line);
    const Box box = make_box(rules, firmware::prepare_image(small).identity);
    line->add_box("ttyBOX", box);
    const Events events = ended(run);

    QList<int> block0;
    for (const auto& e : events)
        if (e.first == "write" && e.second != 10)
            block0.append(e.second);
    QCOMPARE(block0, block0_events);
    QCOMPARE(box->count(boxlink::cmd_write), sent);
    QCOMPARE(events[events.size() - 2].first, last_step);
    QCOMPARE(events.last().second, result);
}

void TestWorker::erase_polls_until_reply()
{
    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    const Box box = make_box({"erase:late=1750ms"});
    line->add_box("ttyBOX", box);
    QCOMPARE(ended(run).last().second, 100);

    const auto ops = line->ops();
    auto erase = std::find_if(ops.begin(), ops.end(), [](const Op& op) {
        return op.kind == Op::Write && boxlink::dehead(op.bytes)[3] == char(boxlink::cmd_erase);
    });
    auto next = std::find_if(erase + 1, ops.end(), [](const Op& op) { return op.kind == Op::Write; });
    QCOMPARE(std::count_if(erase, next, [](const Op& op) { return op.kind == Op::Read; }), 4L);
    // Three empty reads and their pauses, then the reply's read: 1.78 s.
    QCOMPARE(next->at - erase->at, VirtualFacility::us(1780000));
    QCOMPARE(box->count(boxlink::cmd_erase), 1);
}

void TestWorker::port_failures_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("last_step");

    QTest::newRow("boot write fails once") << "write:2" << 100 << "ok";
    QTest::newRow("boot read fails thrice") << "read:1,2,3" << 0 << "boot";
    QTest::newRow("block read fails: passed over") << "read:5" << 100 << "ok";
    QTest::newRow("discovery read fails: no box") << "read:0" << 0 << "found";
    QTest::newRow("line vanishes mid-write") << "box:write:vanish@nth=100" << 0 << "check";
}

void TestWorker::port_failures()
{
    QFETCH(QString, what);
    QFETCH(int, result);
    QFETCH(QString, last_step);

    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    const QString kind = what.section(':', 0, 0);
    line->add_box("ttyBOX", make_box(kind == "box" ? QStringList{what.section(':', 1)} : QStringList()));
    for (const QString& n : what.section(':', 1).split(',')) {
        if (kind == "write")
            line->fail_write("ttyBOX", n.toInt());
        else if (kind == "read")
            line->fail_read("ttyBOX", n.toInt());
    }
    const Events events = ended(run);
    QCOMPARE(events.last().second, result);
    QCOMPARE(events[events.size() - 2].first, last_step);
}

void TestWorker::interruption_data()
{
    // The stop is asked for when the box receives `at`; the worker finishes
    // that attempt, then stops at its next attempt or pause.
    QTest::addColumn<quint8>("at");
    QTest::addColumn<QString>("last_step");
    QTest::newRow("boot step's test: no identity pause, no info") << boxlink::cmd_test << "info";
    QTest::newRow("erase being polled") << boxlink::cmd_erase << "erase";
    QTest::newRow("first block") << boxlink::cmd_write << "write";
}

void TestWorker::interruption()
{
    QFETCH(quint8, at);
    QFETCH(QString, last_step);

    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    const Box box = make_box(at == boxlink::cmd_erase ? QStringList{"erase:silent"} : QStringList());
    MySerial* worker = &run.worker();
    int seen = 0;
    bool asked = false;
    line->add_port("ttyBOX", [&](const QByteArray& written) {
        const QByteArray frame = boxlink::dehead(written);
        // The probe is a test frame too: the boot step's test is the second.
        if (!asked && quint8(frame[3]) == at && (at != boxlink::cmd_test || ++seen == 2)) {
            worker->requestInterruption();
            asked = true;
        }
        return box->receive(written);
    });
    const Events events = ended(run);

    QCOMPARE(events.last(), qMakePair(QString("ans"), 0));
    QCOMPARE(events[events.size() - 2].first, last_step);
    // Nothing was sent after the frame that asked for the stop, and no pause was sat out.
    QCOMPARE(quint8(line->frames("ttyBOX").back()[3]), at);
    const auto ops = line->ops();
    auto last_write = std::find_if(ops.rbegin(), ops.rend(), [](const Op& op) { return op.kind == Op::Write; });
    QVERIFY(line->now() - last_write->at <= VirtualFacility::us(70000));
}

void TestWorker::verify_data()
{
    QTest::addColumn<bool>("holds");        // the box's flash holds the built-in image
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("step");      // the last announcement
    QTest::addColumn<bool>("refused");      // check_refused()
    QTest::addColumn<int>("checks");        // check commands the box got

    QTest::newRow("box holds the image") << true << QStringList{} << 100 << "ok" << false << 1;
    QTest::newRow("box holds another") << false << QStringList{} << 0 << "check" << true << 3;
    QTest::newRow("refused once, then confirmed") << true << QStringList{"check:refuse@nth=1"} << 100 << "ok" << false << 2;
    QTest::newRow("refused, then silent") << false << QStringList{"check:silent@nth=2", "check:silent@nth=3"}
                                          << 0 << "check" << true << 3;
    QTest::newRow("no answer to the check") << true << QStringList{"check:silent"} << 0 << "check" << false << 3;
    // Status 1 turned into 0xFE: the box would have refused, but its answer fails acceptance.
    QTest::newRow("unreadable refusals") << false << QStringList{"check:corrupt=5"} << 0 << "check" << false << 3;
    QTest::newRow("restart not acknowledged") << true << QStringList{"ok:silent"} << 0 << "ok" << false << 1;
}

void TestWorker::verify()
{
    QFETCH(bool, holds);
    QFETCH(QStringList, rules);
    QFETCH(int, result);
    QFETCH(QString, step);
    QFETCH(bool, refused);
    QFETCH(int, checks);

    const firmware::PreparedImage image = built_in();
    const auto line = std::make_shared<VirtualFacility>();
    WorkerRun run(image_path, line);
    run.worker().set_mode(updateplan::Mode::verify);
    const Box box = make_box(rules, image.identity, holds ? image.data : QByteArray());
    const QByteArray before = box->flash();
    line->add_box("ttyBOX", box);
    const Events events = ended(run);

    // The announcements of an update's steps but erase and write, with their values.
    const Events all = {{"found", 2}, {"boot", 4}, {"info", 6}, {"check", 97}, {"ok", 100}};
    const int reached = int(std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.first == step; })
                            - all.begin());
    QCOMPARE(events, (all.mid(0, reached + 1) + Events{{"ans", result}}));
    QCOMPARE(run.worker().check_refused(), refused);

    // An update's frames, erase and write left out: the box's flash is as it was.
    QCOMPARE(box->count(boxlink::cmd_erase), 0);
    QCOMPARE(box->count(boxlink::cmd_write), 0);
    QCOMPARE(box->flash(), before);
    QCOMPARE(box->count(boxlink::cmd_check), checks);
    const auto frames = line->frames("ttyBOX");
    QCOMPARE(frames[0], boxlink::probe_frame());
    QCOMPARE(frames[1], boxlink::boot_entry_frame());
    QCOMPARE(quint8(frames[2][3]), boxlink::cmd_test);
    QCOMPARE(quint8(frames[3][3]), boxlink::cmd_info);
    QCOMPARE(frames[4], boxlink::build_frame(boxlink::cmd_check,
        boxlink::check_payload(quint32(image.data.size()), firmware::image_checksum(image.data))));
    // The restart follows a confirmed checksum only.
    QCOMPARE(box->count(boxlink::cmd_ok) > 0, step == "ok");
}

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
