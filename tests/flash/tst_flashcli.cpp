// kest-flash as its users run it: the real program against the box emulator
// on a pseudo-terminal.
#include "boxconfig.h"
#include "fault.h"
#include "firmwareimage.h"
#include "linkframe.h"
#include "ptybox.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace {

constexpr int process_timeout_ms = 120000; // a hang guard: the built-in image's whole update takes about 28 s
constexpr quint32 app_address = 0x08004000;

struct Run
{
    int code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

Run run_flash(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral(KEST_FLASH_PATH), arguments);
    Run r;
    if (!p.waitForStarted() || !p.waitForFinished(process_timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// A usable image of `blocks` 128-byte blocks (the last one short, so that
// preparing it appends zeros) whose info block carries `identity`.
QByteArray make_image(int blocks, const QByteArray& identity = QByteArrayLiteral("TOVRA-KEST-01"))
{
    const int n = blocks * 128 - 24;
    QByteArray image(n, '\0');
    for (int i = 0; i < n; ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    const int b = n - 40;
    QByteArray address;
    boxlink::append_u32(address, app_address + quint32(b));
    image.replace(52, 4, address);
    image.replace(b + 4, 13, identity);
    return image;
}

QByteArray built_in_image()
{
    QFile file(QStringLiteral(":/bg/KestApp.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A box on a pseudo-terminal, configured by fault rules in their text form.
std::unique_ptr<boxsim::PtyBox> serve_box(const QStringList& faults = {},
                                          const QByteArray& identity = QByteArrayLiteral("TOVRA-KEST-01"),
                                          std::chrono::milliseconds erase_time = {},
                                          int vanish_after_blocks = 0)
{
    boxsim::Config config;
    config.identity = identity;
    config.erase_time = erase_time;
    config.vanish_after_blocks = vanish_after_blocks;
    for (const QString& text : faults) {
        QString why;
        const auto fault = boxsim::parse_fault(text, &why);
        if (!fault)
            qFatal("bad fault rule %s: %s", qPrintable(text), qPrintable(why));
        config.faults.push_back(*fault);
    }
    auto box = std::make_unique<boxsim::PtyBox>(config);
    if (!box->start())
        qFatal("no pseudo-terminal: %s", qPrintable(box->error()));
    return box;
}

QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestFlashCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void complete_update_writes_the_image();
    void built_in_image_with_json_events_data();
    void built_in_image_with_json_events();
    void failing_step_is_named_data();
    void failing_step_is_named();
    void bad_input_sends_nothing_data();
    void bad_input_sends_nothing();
    void inspect_built_in_image();
    void inspect_takes_file_or_option();
    void interrupt_stops_and_releases_the_port_data();
    void interrupt_stops_and_releases_the_port();
    void list_ports();

private:
    QString write_file(const QString& name, const QByteArray& bytes);

    QTemporaryDir dir;
};

void TestFlashCli::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(KEST_FLASH_PATH)));
    Q_INIT_RESOURCE(background);
}

QString TestFlashCli::write_file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestFlashCli::complete_update_writes_the_image()
{
    const QByteArray image = make_image(8);
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    QVERIFY(prepared.usable);
    auto box = serve_box();

    const Run r = run_flash({"--port", box->device(), "--image", write_file("eight.bin", image)});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(lines(r.out), QStringList({"finding the box", "entering the boot loader", "checking identity",
                                        "erasing", "writing 8 blocks", "verifying", "restarting",
                                        "update complete"}));
    QCOMPARE(box->flash().left(prepared.data.size()), prepared.data);
    QVERIFY(box->check_confirmed());
    QVERIFY(box->started());
}

void TestFlashCli::built_in_image_with_json_events_data()
{
    // The built-in image's whole update in real time runs in the window's
    // flow test, and every event of it in virtual time in the worker's test;
    // here the box refuses its fourth block, after the erase has shown which
    // image was sent.
    QTest::addColumn<bool>("built_in"); // else an eight-block file
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("blocks_sent");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");

    QTest::newRow("built-in image, fourth block refused")
        << true << QStringList{"write:refuse@block=3"} << 4 << 1 << "box refused a block\n";
    QTest::newRow("eight blocks, complete") << false << QStringList{} << 8 << 0 << "update complete\n";
}

void TestFlashCli::built_in_image_with_json_events()
{
    QFETCH(bool, built_in);
    QFETCH(QStringList, faults);
    QFETCH(int, blocks_sent);
    QFETCH(int, code);
    QFETCH(QString, err);

    const QByteArray image = built_in ? built_in_image() : make_image(8);
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    QVERIFY(prepared.usable);
    const int k = prepared.data.size() / 128;
    QCOMPARE(k, built_in ? 368 : 8);
    auto box = serve_box(faults);

    QStringList arguments = {"--port", box->device(), "--json"};
    if (!built_in)
        arguments << "--image" << write_file("eight.bin", image);
    const Run r = run_flash(arguments);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, err);

    QList<QPair<QString, int>> want = {{"found", 2}, {"boot", 4}, {"info", 6}, {"erase", 8}, {"write", 10}};
    for (int j = 0; j < blocks_sent; ++j)
        want.append({"write", 13 + 85 * j / k});
    if (code == 0)
        want += {{"check", 97}, {"ok", 100}, {"ans", 100}};
    else
        want += {{"ans", 0}};
    QList<QPair<QString, int>> got;
    for (const QString& line : lines(r.out)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(line));
        QCOMPARE(doc.object().keys(), QStringList({"event", "value"}));
        got.append({doc.object().value("event").toString(), doc.object().value("value").toInt(-1)});
    }
    QCOMPARE(got, want);

    // The box erased the whole image and holds the blocks it took.
    const boxsim::BoxEmulator state = box->state();
    const auto erase = std::find_if(state.frames().begin(), state.frames().end(),
                                    [](const boxsim::Frame& f) { return f.good() && f.command == boxlink::cmd_erase; });
    QVERIFY(erase != state.frames().end());
    QCOMPARE(boxlink::read_u32(erase->payload, 5), quint32(prepared.data.size()));
    const int written = code == 0 ? k : blocks_sent - 1;
    QCOMPARE(state.flash().left(written * 128), prepared.data.left(written * 128));
    QCOMPARE(box->started(), code == 0);
}

void TestFlashCli::failing_step_is_named_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<int>("vanish_after_blocks");
    QTest::addColumn<QString>("last_step");
    QTest::addColumn<QString>("message");

    const QByteArray own = "TOVRA-KEST-01";
    QTest::newRow("no box answers the probe")
        << QStringList{"test:silent"} << own << 0 << "finding the box" << "no box found";
    // The probe is the first test command; the boot step sends the next three.
    QTest::newRow("boot loader silent")
        << QStringList{"test:silent@nth=2", "test:silent@nth=3", "test:silent@nth=4"} << own << 0
        << "entering the boot loader" << "box did not answer in its boot loader";
    QTest::newRow("wrong identity")
        << QStringList{} << QByteArray("TOVRA-KEST-02") << 0 << "checking identity"
        << "box identity does not match this image";
    QTest::newRow("erase refused")
        << QStringList{"erase:refuse"} << own << 0 << "erasing" << "erase failed";
    QTest::newRow("block refused")
        << QStringList{"write:refuse@block=3"} << own << 0 << "writing 8 blocks" << "box refused a block";
    QTest::newRow("checksum refused")
        << QStringList{"check:refuse"} << own << 0 << "verifying" << "image checksum not confirmed";
    QTest::newRow("box unplugged while writing")
        << QStringList{} << own << 3 << "verifying" << "image checksum not confirmed";
    QTest::newRow("restart unanswered")
        << QStringList{"ok:silent"} << own << 0 << "restarting" << "box did not acknowledge restart";
}

void TestFlashCli::failing_step_is_named()
{
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, identity);
    QFETCH(int, vanish_after_blocks);
    QFETCH(QString, last_step);
    QFETCH(QString, message);
    auto box = serve_box(faults, identity, {}, vanish_after_blocks);

    const Run r = run_flash({"--port", box->device(), "--image", write_file("eight.bin", make_image(8))});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, message + QLatin1Char('\n')); // that line and nothing else
    QCOMPARE(lines(r.out).constLast(), last_step);
    QVERIFY(!box->started() || last_step == QLatin1String("restarting"));
}

void TestFlashCli::bad_input_sends_nothing_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the box's device
    QTest::addColumn<QString>("error");

    const QString usable = write_file("usable.bin", make_image(2));
    QByteArray below = make_image(2);
    below.replace(52, 4, QByteArray::fromHex("FC3F0008")); // 0x08003FFC
    QByteArray past = make_image(2);
    QByteArray address;
    boxlink::append_u32(address, app_address + quint32(past.size()) - 16);
    past.replace(52, 4, address);

    QTest::newRow("unknown option") << QStringList{"--port", "@", "--fast"} << "Unknown option 'fast'";
    QTest::newRow("image without --image")
        << QStringList{"--port", "@", usable} << "unexpected argument";
    QTest::newRow("--list with --port") << QStringList{"--list", "--port", "@"} << "--list takes no other";
    QTest::newRow("--inspect with --port")
        << QStringList{"--inspect", "--port", "@"} << "--inspect touches no port";
    QTest::newRow("missing value") << QStringList{"--port", "@", "--image"} << "Missing value after '--image'";
    QTest::newRow("image missing")
        << QStringList{"--port", "@", "--image", dir.filePath("none.bin")} << "No such file or directory";
    QTest::newRow("image is a directory")
        << QStringList{"--port", "@", "--image", dir.path()} << "it is a directory";
    QTest::newRow("image too short")
        << QStringList{"--port", "@", "--image", write_file("short.bin", make_image(1).left(55))}
        << "55 bytes, at least 56 are needed";
    QTest::newRow("info block below the application region")
        << QStringList{"--port", "@", "--image", write_file("below.bin", below)}
        << "info block address 0x08003FFC (word at offset 52) lies below the application region 0x08004000";
    QTest::newRow("info block past the end")
        << QStringList{"--port", "@", "--image", write_file("past.bin", past)}
        << QStringLiteral("ends at %1, past the image's %2 bytes").arg(past.size() + 1).arg(past.size());
    QTest::newRow("inspect an unusable image")
        << QStringList{"--inspect", write_file("short2.bin", make_image(1).left(40))}
        << "40 bytes, at least 56 are needed";
}

void TestFlashCli::bad_input_sends_nothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    auto box = serve_box();
    arguments.replaceInStrings(QRegularExpression("^@$"), box->device());

    const Run r = run_flash(arguments);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith(QLatin1String("kest-flash: ")) && r.err.contains(error), qPrintable(r.err));
    QVERIFY(box->frames().empty());
}

void TestFlashCli::inspect_built_in_image()
{
    const firmware::PreparedImage prepared = firmware::prepare_image(built_in_image());
    const QString checksum = QStringLiteral("0x%1")
        .arg(firmware::image_checksum(prepared.data), 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");

    const Run r = run_flash({"--inspect"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(lines(r.out), QStringList({
        "image            :/bg/KestApp.bin (built in)",
        "length           47012 bytes",
        "info block       0x0800F210 at offset 45584",
        "identity         54 4F 56 52 41 2D 4B 45 53 54 2D 30 31  \"TOVRA-KEST-01\"",
        "prepared length  47104 bytes",
        "blocks           368 of 128 bytes",
        "checksum         " + checksum,
    }));

    const Run j = run_flash({"--inspect", "--json"});
    QCOMPARE(j.code, 0);
    const QJsonObject o = QJsonDocument::fromJson(j.out.toUtf8()).object();
    QCOMPARE(o.value("length").toInt(), 47012);
    QCOMPARE(o.value("info_address").toString(), QStringLiteral("0x0800F210"));
    QCOMPARE(o.value("info_offset").toInt(), 45584);
    QCOMPARE(o.value("identity").toString(), QStringLiteral("TOVRA-KEST-01"));
    QCOMPARE(o.value("prepared_length").toInt(), 47104);
    QCOMPARE(o.value("blocks").toInt(), 368);
    QCOMPARE(o.value("checksum").toString(), checksum);
}

void TestFlashCli::inspect_takes_file_or_option()
{
    // Identity bytes that do not all print show as '.' in the text form.
    QByteArray identity("KEST\x01\x02-\xFF-BOX-");
    const QString path = write_file("odd.bin", make_image(3, identity));
    const Run positional = run_flash({"--inspect", path});
    const Run option = run_flash({"--inspect", "--image", path});
    QCOMPARE(positional.code, 0);
    QCOMPARE(option.out, positional.out);
    QVERIFY2(positional.out.contains(
                 "4B 45 53 54 01 02 2D FF 2D 42 4F 58 2D  \"KEST..-.-BOX-\""), qPrintable(positional.out));
    QVERIFY(positional.out.contains("prepared length  384 bytes"));
}

void TestFlashCli::interrupt_stops_and_releases_the_port_data()
{
    QTest::addColumn<int>("erase_ms");
    QTest::addColumn<QString>("where");

    QTest::newRow("while erasing") << 5000 << "interrupted while erasing";
    QTest::newRow("while writing") << 0 << "interrupted while writing block %1/64";
}

void TestFlashCli::interrupt_stops_and_releases_the_port()
{
    QFETCH(int, erase_ms);
    QFETCH(QString, where);
    auto box = serve_box({}, "TOVRA-KEST-01", std::chrono::milliseconds(erase_ms));

    QProcess p;
    p.start(QStringLiteral(KEST_FLASH_PATH),
            {"--port", box->device(), "--image", write_file("sixtyfour.bin", make_image(64))});
    QVERIFY(p.waitForStarted());
    // Interrupt once the box has seen the step at work.
    const quint8 busy = erase_ms > 0 ? boxlink::cmd_erase : boxlink::cmd_write;
    const int frames_seen = erase_ms > 0 ? 1 : 5;
    QTRY_VERIFY_WITH_TIMEOUT(box->count(busy) >= frames_seen, 20000);
    QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);

    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    const int written = box->count(boxlink::cmd_write);
    if (erase_ms == 0) {
        QVERIFY(written < 64);
        where = where.arg(written); // the block named is the last one sent
    } else {
        QCOMPARE(written, 0);
    }
    QCOMPARE(err, where + QLatin1Char('\n'));
    QCOMPARE(box->count(boxlink::cmd_check), 0);

    // The port is free again: another program can take it.
    QSerialPort port(box->device());
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.close();
}

void TestFlashCli::list_ports()
{
    const Run r = run_flash({"--list"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 0);
    const QStringList out = lines(r.out);
    QVERIFY(!out.isEmpty());
    if (out != QStringList{"no serial ports found"}) {
        for (const QString& line : out)
            QVERIFY2(line.split(QLatin1Char('\t')).size() == 4, qPrintable(line));
    }
    for (const QString& line : lines(r.err))
        QVERIFY2(!line.startsWith(QLatin1String("Q")), qPrintable(line)); // no Qt warnings
}

QTEST_GUILESS_MAIN(TestFlashCli)
#include "tst_flashcli.moc"
