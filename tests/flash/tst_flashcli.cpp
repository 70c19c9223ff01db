// kest-flash as its users run it: the real program against the box emulator
// on a pseudo-terminal.
#include "builtin.h"
#include "clitools.h"
#include "eventrules.h"
#include "firmwareimage.h"
#include "boxlink.h"
#include "testbox.h"
#include "testline.h"
#include "sanitizerexit.h"
#include "testimage.h"
#include "updateplan.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace clitools;

namespace {

// Counts the opens of one device file, by whoever opens it, from now on
// (inotify; closes are watched too, so that two opens in a row are not
// merged into one event).
class OpenCount
{
public:
    // Must be built after the box is served and before kest-flash starts: the watch begins here,
    // so what opened the device earlier is left out of the count. The descriptor is non-blocking
    // so that opens() can empty the queue without waiting, and close-on-exec so that the programs
    // the test starts do not inherit it.
    explicit OpenCount(const QString& device)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // If inotify_init1 fails, fd is negative and the second half of the test is skipped.
        // Either failure ends the whole test program, because without a watch there is no count to
        // compare.
        if (fd < 0 || ::inotify_add_watch(fd, QFile::encodeName(device).constData(), IN_OPEN | IN_CLOSE) < 0)
            qFatal("cannot watch %s", qPrintable(device));
    }
    // Closing the inotify descriptor also removes its watch from the kernel.
    ~OpenCount() { ::close(fd); }
    // A copy would own the same descriptor and close it twice. With copying deleted there is no
    // move either, so a vector of these has to hold pointers.
    OpenCount(const OpenCount&) = delete;
    OpenCount& operator=(const OpenCount&) = delete;

    // Takes the queued events off the descriptor and returns the total since construction, not
    // since the last call. The outer loop ends when the non-blocking read finds the queue empty
    // and returns -1. Call it after the watched program has ended, or its later opens are still to
    // come.
    int opens()
    {
        // The records are read in place through a cast, so the buffer needs the alignment of
        // inotify_event and not just that of char.
        alignas(inotify_event) char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            // One read can return several records back to back, so the buffer is walked until all
            // n bytes are used up.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Closes are read and passed over; they matter as separators in the queue. The
                // kernel merges a new event into an equal unread one before it, so open, close,
                // open, close counts 2 where open, open could count 1.
                if (event->mask & IN_OPEN)
                    ++seen;
                // A record is a fixed header followed by len bytes of name. For a watch on a file
                // itself len is 0, but the step has to include it to land on the next header in
                // general.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int fd;
    // Kept between calls, because events read once are gone from the queue.
    int seen = 0;
};

// Gives an empty array when the file cannot be opened. The tests that use it notice by requiring
// the prepared image to be usable before they compare anything.
QByteArray built_in_image()
{
    QFile file(builtin::image_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QtTest runs the private slots and feeds each one the rows of the slot with the same name plus
// _data. The tests share the temporary directory and nothing else: boxes and processes are made
// inside the test functions, so a row does not see the box of the row before.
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
    void refused_input_is_named_data();
    void refused_input_is_named();
    void interrupt_stops_and_releases_the_port_data();
    void interrupt_stops_and_releases_the_port();
    void second_interrupt_ends_at_once_data();
    void second_interrupt_ends_at_once();
    void second_writer_is_refused();
    void each_port_is_opened_once_data();
    void each_port_is_opened_once();
    void watch_takes_a_name_under_dev();
    void help_gives_every_exit_code();
    void manual_lists_every_option();
    void list_ports();

private:
    // Files land in one shared directory, and a data function builds all its rows before the first
    // of them runs. Two rows that need different bytes must therefore use different names, or the
    // later write would replace what the earlier row is meant to read.
    QString write_file(const QString& name, const QByteArray& bytes);

    // Removes itself and the files in it when the test object is destroyed.
    QTemporaryDir dir;
};

// QtTest runs this before the tests, and a failure here keeps them from running. A missing program
// is then reported once, here, and not as a puzzling failure in test after test.
void TestFlashCli::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(QFile::exists(flash_path()));
    // Registers the compiled-in resources by hand, which Qt requires when they are linked in from
    // a static library: the linker may otherwise leave the registration out.
    Q_INIT_RESOURCE(background);
}

QString TestFlashCli::write_file(const QString& name, const QByteArray& bytes)
{
    return testimage::write_file(dir.filePath(name), bytes);
}

void TestFlashCli::complete_update_writes_the_image()
{
    const QByteArray image = testbox::image(8);
    // The box is sent the prepared image, not the bytes of the file, so the expected flash
    // contents are made with the same preparation.
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    QVERIFY(prepared.usable);
    const QString file = write_file("eight.bin", image);
    // Lives outside the lambda because a try may be repeated: each call of it replaces the box,
    // and after the last try this is the box that r talked to. A box made inside would be gone
    // before its flash could be checked.
    std::unique_ptr<boxsim::PtyBox> box;
    const Run r = run_flash_until(
        [&] {
            box = serve_box();
            return QStringList{"--port", box->device(), "--image", file};
        },
        [](const Run& run) { return run.code == 0; });
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    // The whole output is compared, so a missing, extra or reordered step line fails the test. The
    // seven steps come in the order the protocol takes them, followed by the outcome.
    QCOMPARE(lines(r.out), QStringList({"finding the box", "entering the boot loader", "checking identity",
                                        "erasing", "writing 8 blocks", "verifying", "restarting",
                                        "update complete"}));
    // The emulated flash may hold more than the image, so the comparison covers the image's length
    // from the start of the flash.
    QCOMPARE(box->flash().left(prepared.data.size()), prepared.data);
    // Two separate facts: the box confirmed the checksum, and it then accepted the restart. A box
    // can have the first without the second, as when the restart goes unanswered.
    QVERIFY(box->check_confirmed());
    QVERIFY(box->started());
}

void TestFlashCli::built_in_image_with_json_events_data()
{
    // The built-in image's whole update in real time runs in the window's
    // flow test, and every event of it in virtual time in the worker's test;
    // here the box refuses its fourth block, after the erase has shown which
    // image was sent. Whatever image the program was built with.
    QTest::addColumn<bool>("built_in"); // else an eight-block file
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("blocks_sent"); // -1: every block of the image
    QTest::addColumn<int>("code");
    // With --json the outcome goes to standard error, a successful one too, which leaves standard
    // output to the JSON lines. Without --json the line "update complete" is on standard output.
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("fast");

    // Fault rules count blocks from 0, so block=3 is the fourth. Four blocks are sent and the last
    // is refused, which leaves three in the flash.
    QTest::newRow("built-in image, fourth block refused")
        << true << QStringList{"write:refuse@block=3"} << 4 << 1 << "box refused a block\n" << false;
    QTest::newRow("eight blocks, complete") << false << QStringList{} << 8 << 0 << "update complete\n" << false;
    // Fast mode takes about a second for the whole stand-in image.
    QTest::newRow("built-in image, complete, fast")
        << true << QStringList{} << -1 << 0 << "update complete\n" << true;
}

// Checks one run from both ends: the events kest-flash printed against the rules for an update of
// k blocks, then what the box recorded against the image that was meant to be sent.
void TestFlashCli::built_in_image_with_json_events()
{
    QFETCH(bool, built_in);
    QFETCH(QStringList, faults);
    QFETCH(int, blocks_sent);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(bool, fast);

    const QByteArray image = built_in ? built_in_image() : testbox::image(8);
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    QVERIFY(prepared.usable);
    // The prepared length is a whole number of blocks, so the division is exact: eight blocks of
    // 128 bytes are 1024 bytes, and 1024 / 128 = 8.
    const int k = prepared.data.size() / boxlink::block_size;
    // From here on blocks_sent is a real count, so the progress and flash checks below need no
    // special case for -1.
    if (blocks_sent < 0)
        blocks_sent = k;
    // A built-in image of fewer than four blocks would never reach the refused one, and the run
    // would succeed where the row expects a failure. The message says so in place of a confusing
    // mismatch.
    QVERIFY2(blocks_sent <= k, "the built-in image is too short for this row");
    const QString file = built_in ? QString() : write_file("eight.bin", image);
    std::unique_ptr<boxsim::PtyBox> box;
    // The try counts when both the exit code and the message fit. The code alone would not do: a
    // run that a late reply ended at another step also exits with 1, but with another message.
    const Run r = run_flash_until(
        [&] {
            // The box is given the identity found in the image, since a built-in image may carry a
            // different one from the emulator's default and would then be stopped at the identity
            // check.
            box = serve_box(faults, prepared.identity);
            QStringList arguments = {"--port", box->device(), "--json"};
            if (!built_in)
                arguments << "--image" << file;
            if (fast)
                arguments << "--fast";
            return arguments;
        },
        [&](const Run& run) { return run.code == code && run.err == err; });
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, err);

    eventrules::Events got;
    // One JSON object per line: a line that does not parse or is no object fails and is printed.
    for (const QString& line : lines(r.out)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), qPrintable(line));
        // keys() returns the names sorted, so their order in the output does not matter, while an
        // extra or missing name fails.
        QCOMPARE(doc.object().keys(), QStringList({"event", "value"}));
        // The default of -1 keeps a missing or non-integer value apart from a real 0, which is the
        // value of a failed update's final event.
        got.append({doc.object().value("event").toString(), doc.object().value("value").toInt(-1)});
    }
    // Every event the worker sent, in its order; a reply late on a busy
    // machine may add a retried block's event, which the rules allow.
    const QStringList broken = eventrules::broken_rules(got, k);
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    // The final event carries 100 for success and 0 for failure; it must agree with the exit code.
    QCOMPARE(eventrules::result(got), code == 0 ? 100 : 0);
    QCOMPARE(eventrules::last_step(got), code == 0 ? QStringLiteral("ok") : QStringLiteral("write"));
    // The last block sent was the one refused.
    const auto last_write = std::find_if(got.rbegin(), got.rend(),
                                         [](const auto& e) { return e.first == QLatin1String("write"); });
    // write_progress takes the index of a block, counted from 0: with four blocks sent the last
    // one is index 3. The search above runs from the end, so a block sent again does not disturb
    // it.
    QCOMPARE(last_write->second, updateplan::write_progress(blocks_sent - 1, k));

    // The box erased the whole image and holds the blocks it took.
    const boxsim::BoxEmulator state = box->state();
    // begin() and end() must belong to the same object, hence the local state and not two calls of
    // box->state(). The good() test skips frames that arrived damaged.
    const auto erase = std::find_if(state.frames().begin(), state.frames().end(),
                                    [](const boxsim::Frame& f) { return f.good() && f.command == boxlink::cmd_erase; });
    // Checked before the iterator is used: without an erase frame there is no payload to read.
    QVERIFY(erase != state.frames().end());
    // The erase request carries the length to erase at byte 5 of its payload. It has to be the
    // prepared length, or the tail of the image would be left out of the erase.
    QCOMPARE(boxlink::read_u32(erase->payload, 5), quint32(prepared.data.size()));
    // A refused block is sent but not stored: four sent gives three written, so the first 384
    // bytes are compared. After a complete update all k blocks are.
    const int written = code == 0 ? k : blocks_sent - 1;
    QCOMPARE(state.flash().left(written * boxlink::block_size), prepared.data.left(written * boxlink::block_size));
    // Holds both ways: a box that refused a block must not have been started.
    QCOMPARE(box->started(), code == 0);
}

void TestFlashCli::failing_step_is_named_data()
{
    QTest::addColumn<QStringList>("faults");
    // The identity the box reports. The image keeps its own, so a row with a different value here
    // fails at the identity check.
    QTest::addColumn<QByteArray>("identity");
    // 0 means the box stays on the line; another number takes it away once it has that many
    // blocks.
    QTest::addColumn<int>("vanish_after_blocks");
    // The last line expected on standard output, which is how a user sees where the update
    // stopped.
    QTest::addColumn<QString>("last_step");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<bool>("hint");     // the --fast hint follows the message
    QTest::addColumn<bool>("relative"); // the port named as pts/N, without /dev/

    const QByteArray own = boxsim::Config().identity;
    QTest::newRow("no box answers the probe")
        << QStringList{"test:silent"} << own << 0 << "finding the box" << "no box found" << false << false << false;
    // The probe is the first test command; the boot step sends the next three.
    QTest::newRow("boot loader silent")
        << QStringList{"test:silent@nth=2", "test:silent@nth=3", "test:silent@nth=4"} << own << 0
        << "entering the boot loader" << "box did not answer in its boot loader" << false << false << false;
    QTest::newRow("wrong identity")
        << QStringList{} << QByteArray("TOVRA-KEST-02") << 0 << "checking identity"
        << "box identity does not match this image (the box is \"TOVRA-KEST-02\")" << false << false << false;
    QTest::newRow("silent at the identity check")
        << QStringList{"info:silent"} << own << 0 << "checking identity"
        << "box did not answer the identity check" << false << false << false;
    QTest::newRow("erase refused")
        << QStringList{"erase:refuse"} << own << 0 << "erasing" << "erase failed" << false << false << false;
    QTest::newRow("block refused")
        << QStringList{"write:refuse@block=3"} << own << 0 << "writing 8 blocks" << "box refused a block" << false << false << false;
    QTest::newRow("checksum refused")
        << QStringList{"check:refuse"} << own << 0 << "verifying" << "image checksum not confirmed" << false << false << false;
    // The worker sees a dead line only when its check goes unanswered.
    QTest::newRow("box unplugged while writing")
        << QStringList{} << own << 3 << "verifying" << "box was unplugged while verifying" << false << false << false;
    QTest::newRow("restart unanswered")
        << QStringList{"ok:silent"} << own << 0 << "restarting" << "box did not acknowledge restart" << false << false << false;
    // With --fast a failure it may have caused, a reply missed, suggests
    // trying again without it.
    QTest::newRow("checksum refused, fast")
        << QStringList{"check:refuse"} << own << 0 << "verifying" << "image checksum not confirmed" << true << true << false;
    QTest::newRow("boot loader silent, fast")
        << QStringList{"test:silent@nth=2", "test:silent@nth=3", "test:silent@nth=4"} << own << 0
        << "entering the boot loader" << "box did not answer in its boot loader" << true << true << false;
    // Not where fast mode plays no part: a pulled box, discovery (which
    // reads as ever), an identity the box gave.
    QTest::newRow("box unplugged while writing, fast")
        << QStringList{} << own << 3 << "verifying" << "box was unplugged while verifying" << true << false << false;
    QTest::newRow("no box answers the probe, fast")
        << QStringList{"test:silent"} << own << 0 << "finding the box" << "no box found" << true << false << false;
    QTest::newRow("wrong identity, fast")
        << QStringList{} << QByteArray("TOVRA-KEST-02") << 0 << "checking identity"
        << "box identity does not match this image (the box is \"TOVRA-KEST-02\")" << true << false << false;
    // A name without a leading /, ./ or ../ is the device under /dev, as the
    // serial library opens it: the box on it is there, not unplugged.
    QTest::newRow("checksum refused, port named pts/N")
        << QStringList{"check:refuse"} << own << 0 << "verifying" << "image checksum not confirmed" << false << false << true;
}

// Runs one row and checks four things that have to agree: exit code 1, the exact message, the step
// shown last, and a box that was not started.
void TestFlashCli::failing_step_is_named()
{
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, identity);
    QFETCH(int, vanish_after_blocks);
    QFETCH(QString, last_step);
    QFETCH(QString, message);
    QFETCH(bool, fast);
    QFETCH(bool, hint);
    QFETCH(bool, relative);
    const QString image = write_file("eight.bin", testbox::image(8));
    // A run that ended before the step under test never began that step.
    std::unique_ptr<boxsim::PtyBox> box;
    // A try counts as soon as the step under test has begun. The predicate leaves the message and
    // the code alone on purpose: a wrong message must fail the checks below and not be retried
    // until it goes away.
    const Run r = run_flash_until(
        [&] {
            box = serve_box(faults, identity, {}, vanish_after_blocks);
            QString port = box->device();
            // Turns a device such as /dev/pts/3 into pts/3.
            if (relative)
                port.remove(QRegularExpression("^/dev/"));
            QStringList arguments{"--port", port, "--image", image};
            if (fast)
                arguments << "--fast";
            return arguments;
        },
        [&](const Run& run) { return lines(run.out).contains(last_step); });
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 1);
    QString want = message + QLatin1Char('\n'); // that line and nothing else
    if (hint)
        want += "--fast was on: a box that needs pauses between frames may have dropped one; "
                "try again without --fast\n";
    // An exact comparison, so a hint printed where the row expects none fails just as a missing
    // one does.
    QCOMPARE(r.err, want);
    QCOMPARE(lines(r.out).constLast(), last_step);
    QVERIFY(!box->started()); // every row fails before its box starts, the unanswered restart too
}

void TestFlashCli::bad_input_sends_nothing_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the box's device
    // A part of the expected message. {dev}, {link} and {rel} stand for the box's names, which are
    // known only once the test has served it; in the arguments "@link" is a symbolic link to the
    // device and "@rel" its name without /dev/.
    QTest::addColumn<QString>("error");

    // Written while the rows are being built, before the first one runs. That is why the cut-off
    // images further down are called short.bin, short2.bin and short3.bin: under one name the last
    // would overwrite the others.
    const QString usable = write_file("usable.bin", testbox::image(2));
    // Four bytes below the start of the application region, 0x08004000, so the closest aligned
    // word that has to be refused.
    const QByteArray below = testimage::with_info_address(testbox::image(2), 0x08003FFC);
    QByteArray past = testbox::image(2);
    // Placed so that the block misses by a single byte: it starts 16 bytes before the end of the
    // image and is expected to end at size + 1, which makes it 17 bytes long.
    past = testimage::with_info_address(past, boxlink::app_address + quint32(past.size()) - 16);

    QTest::newRow("unknown option") << QStringList{"--port", "@", "--turbo"} << "Unknown option 'turbo'";
    QTest::newRow("image without --image")
        << QStringList{"--port", "@", usable} << "unexpected argument";
    QTest::newRow("--list with --port") << QStringList{"--list", "--port", "@"} << "--list takes no other";
    QTest::newRow("--list with --fast") << QStringList{"--list", "--fast"} << "--list takes no other";
    QTest::newRow("--inspect with --fast") << QStringList{"--inspect", "--fast"} << "drop --fast";
    QTest::newRow("--inspect with --port")
        << QStringList{"--inspect", "--port", "@"} << "--inspect touches no port";
    QTest::newRow("missing value") << QStringList{"--port", "@", "--image"} << "Missing value after '--image'";
    QTest::newRow("image missing")
        << QStringList{"--port", "@", "--image", dir.filePath("none.bin")} << "No such file or directory";
    QTest::newRow("image is a directory")
        << QStringList{"--port", "@", "--image", dir.path()} << "it is a directory";
    // One byte below the limit. The word with the info block's address sits at offset 52 and takes
    // four bytes, so an image needs 52 + 4 = 56 bytes for it to be read at all.
    QTest::newRow("image too short")
        << QStringList{"--port", "@", "--image", write_file("short.bin", testbox::image(1).left(55))}
        << "55 bytes, at least 56 are needed";
    QTest::newRow("info block below the application region")
        << QStringList{"--port", "@", "--image", write_file("below.bin", below)}
        << "info block address 0x08003FFC (word at offset 52) lies below the application region 0x08004000";
    QTest::newRow("info block past the end")
        << QStringList{"--port", "@", "--image", write_file("past.bin", past)}
        << QStringLiteral("ends at %1, past the image's %2 bytes").arg(past.size() + 1).arg(past.size());
    QTest::newRow("--port twice") << QStringList{"--port", "@", "--port", "@"} << "is given twice";
    // One box named twice is one device: refused with both names.
    QTest::newRow("one box under two names")
        << QStringList{"--port", "@", "--port", "@link"} << "--port {dev} and --port {link} name the same device {dev}";
    QTest::newRow("one box as pts/N and /dev/pts/N")
        << QStringList{"--port", "@rel", "--port", "@"} << "--port {rel} and --port {dev} name the same device {dev}";
    QTest::newRow("--watch, one box under two names")
        << QStringList{"--watch", "--port", "@link", "--port", "@", "--image", usable}
        << "--port {link} and --port {dev} name the same device {dev}";
    // A text file is named as such, not judged as a raw image.
    const QString hex = write_file("image.hex", ":020000040800F2\r\n:10400000000000200D4100080F4100081141000876\r\n"
                                                ":00000001FF\r\n");
    QTest::newRow("Intel HEX image")
        << QStringList{"--port", "@", "--image", hex}
        << "kest-flash: image " + hex + " is an Intel HEX file, not a raw image (objcopy -I ihex -O binary "
           "makes the raw image from it)";
    const QString text = write_file("notes.txt", "Firmware 1.12 for the Kest box, see the changelog.\n");
    QTest::newRow("text file as image")
        << QStringList{"--port", "@", "--image", text} << "kest-flash: image " + text + " is a text file, not a raw image";
    QTest::newRow("inspect an Intel HEX file")
        << QStringList{"--inspect", hex} << "kest-flash: image " + hex + " is an Intel HEX file, not a raw image";
    // --log: a directory that cannot be made (under a regular file).
    QTest::newRow("--log under a regular file")
        << QStringList{"--port", "@", "--image", usable, "--log", usable + "/logs"}
        << "kest-flash: cannot make the log directory " + usable + "/logs";
    QTest::newRow("--all with --port") << QStringList{"--all", "--port", "@"} << "--all takes the system's ports";
    QTest::newRow("--match alone") << QStringList{"--match", "0483:5740"} << "--match goes with --all or --watch";
    QTest::newRow("--match unreadable")
        << QStringList{"--all", "--match", "0483"} << "--match 0483: want VID:PID";
    // A metrics file that cannot be written is refused before any port is touched.
    QTest::newRow("--metrics in a missing directory")
        << QStringList{"--port", "@", "--image", usable, "--metrics", dir.filePath("none/kest.prom")}
        << "cannot write the metrics file " + dir.filePath("none/kest.prom") + ": no directory " + dir.filePath("none");
    QTest::newRow("--metrics names a directory")
        << QStringList{"--port", "@", "--image", usable, "--metrics", dir.path()}
        << "cannot write the metrics file " + dir.path() + ": ";
    QTest::newRow("--metrics without a name") << QStringList{"--port", "@", "--metrics", ""} << "--metrics needs a file name";
    QTest::newRow("--inspect with --metrics") << QStringList{"--inspect", "--metrics", "m.prom"} << "drop --metrics";
    QTest::newRow("--list with --metrics") << QStringList{"--list", "--metrics", "m.prom"} << "--list takes no other";
    QTest::newRow("--inspect with --verify") << QStringList{"--inspect", "--verify"} << "drop --verify";
    QTest::newRow("--list with --verify") << QStringList{"--list", "--verify"} << "--list takes no other";
    QTest::newRow("--verify with an unusable image")
        << QStringList{"--verify", "--port", "@", "--image", write_file("short3.bin", testbox::image(1).left(55))}
        << "55 bytes, at least 56 are needed";
    // How long a restarting box may take to come back: seconds from 0 (none
    // expected) up to an hour.
    for (const char* bad : {"-2", "-0.5", "soon", "nan", "inf", "", "1e9", "3600.5"}) {
        // The values lie just outside both limits (-0.5 and 3600.5) or are no usable number. "nan"
        // and "inf" are here because Qt's own conversion reads them as numbers, so a check that
        // the text parses does not refuse them. The quotes in the row's name keep the empty value
        // visible.
        QTest::newRow(qPrintable(QStringLiteral("--restart-window '%1'").arg(bad)))
            << QStringList{"--watch", "--port", "@", "--image", usable, "--restart-window", bad}
            << QStringLiteral("--restart-window %1: want a number of seconds from 0 (no restart expected) to 3600")
                   .arg(bad);
    }
    QTest::newRow("--restart-window without --watch")
        << QStringList{"--port", "@", "--image", usable, "--restart-window", "5"} << "--restart-window goes with --watch";
    QTest::newRow("inspect an unusable image")
        << QStringList{"--inspect", write_file("short2.bin", testbox::image(1).left(40))}
        << "40 bytes, at least 56 are needed";
}

// Serves a box even for rows that name no port, so that the same final check covers them all: the
// program exits with 2, prints nothing on standard output, and the box has received no frame.
void TestFlashCli::bad_input_sends_nothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    auto box = serve_box();
    const QString device = box->device();
    const QString link = dir.filePath("box-link");
    // QFile::link does not replace an existing file, and the link of the row before may still be
    // there, pointing to a box that is gone.
    QFile::remove(link);
    QVERIFY(QFile::link(device, link));
    QString relative = device;
    relative.remove(QRegularExpression("^/dev/"));
    // The anchors make these patterns match whole arguments, so "@" leaves "@link" and "@rel"
    // untouched and the order of the three replacements does not matter.
    arguments.replaceInStrings(QRegularExpression("^@$"), device);
    arguments.replaceInStrings(QRegularExpression("^@link$"), link);
    arguments.replaceInStrings(QRegularExpression("^@rel$"), relative);
    error.replace("{dev}", device).replace("{link}", link).replace("{rel}", relative);

    // One run and no retries: a late reply cannot excuse a difference when nothing may be sent in
    // the first place.
    const Run r = run_flash(arguments);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.out, QString());
    // The prefix is checked apart from the text because the error column holds just the telling
    // part of the message.
    QVERIFY2(r.err.startsWith(QLatin1String("kest-flash: ")) && r.err.contains(error), qPrintable(r.err));
    QVERIFY(box->frames().empty());
}

void TestFlashCli::inspect_built_in_image()
{
    // What the program says of its built-in image, computed from that image:
    // the suite holds for whatever usable image a release builds in.
    const QByteArray image = built_in_image();
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    QVERIFY(prepared.usable);
    const QString checksum = firmware::hex_u32(firmware::image_checksum(prepared.data));
    // Read from the file's bytes, as the address is stored there, while the offset printed next to
    // it comes from the preparation.
    const QString info_address = firmware::hex_u32(boxlink::read_u32(image, firmware::info_address_at));
    const int blocks = prepared.data.size() / boxlink::block_size;
    QString identity_text;
    // Printable ASCII stays and other bytes become '.'. A byte from 0x80 up is turned into '.'
    // whether char is signed or not: it is then either negative, so below 0x20, or above 0x7E.
    for (const char c : prepared.identity)
        identity_text += (c >= 0x20 && c <= 0x7E) ? QLatin1Char(c) : QLatin1Char('.');

    const Run r = run_flash({"--inspect"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(lines(r.out), QStringList({
        "image            " + builtin::image_path + " (built in)",
        QStringLiteral("length           %1 bytes").arg(image.size()),
        QStringLiteral("info block       %1 at offset %2").arg(info_address).arg(prepared.info_offset),
        QStringLiteral("identity         %1  \"%2\"").arg(QString::fromLatin1(prepared.identity.toHex(' ').toUpper()),
                                                          identity_text),
        QStringLiteral("prepared length  %1 bytes").arg(prepared.data.size()),
        QStringLiteral("blocks           %1 of 128 bytes").arg(blocks),
        "checksum         " + checksum,
    }));

    const Run j = run_flash({"--inspect", "--json"});
    QCOMPARE(j.code, 0);
    // Output that is not a JSON object gives an empty one here. Its missing values read as 0 or as
    // an empty string, so the comparisons with the image's length and checksum fail without a
    // separate parse check.
    const QJsonObject o = QJsonDocument::fromJson(j.out.toUtf8()).object();
    QCOMPARE(o.value("length").toInt(), image.size());
    QCOMPARE(o.value("info_address").toString(), info_address);
    QCOMPARE(o.value("info_offset").toInt(), int(prepared.info_offset));
    QCOMPARE(o.value("identity").toString(), identity_text);
    QCOMPARE(o.value("prepared_length").toInt(), prepared.data.size());
    QCOMPARE(o.value("blocks").toInt(), blocks);
    QCOMPARE(o.value("checksum").toString(), checksum);
}

void TestFlashCli::inspect_takes_file_or_option()
{
    // Identity bytes that do not all print show as '.' in the text form.
    QByteArray identity("KEST\x01\x02-\xFF-BOX-");
    // The identity has 13 bytes, as many as the emulated box's own. Three do not print, 01, 02 and
    // FF, and become the three dots in the text expected below.
    const QString path = write_file("odd.bin", testbox::image(3, identity));
    const Run positional = run_flash({"--inspect", path});
    const Run option = run_flash({"--inspect", "--image", path});
    QCOMPARE(positional.code, 0);
    // The two spellings must print the same, so checking the content of one is enough.
    QCOMPARE(option.out, positional.out);
    QVERIFY2(positional.out.contains(
                 "4B 45 53 54 01 02 2D FF 2D 42 4F 58 2D  \"KEST..-.-BOX-\""), qPrintable(positional.out));
    // Three blocks of 128 bytes.
    QVERIFY(positional.out.contains("prepared length  384 bytes"));
}

void TestFlashCli::refused_input_is_named_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the box's device
    QTest::addColumn<QString>("hold");          // "busy": open the port first; "forbidden": chmod 0
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");

    const QString fifo = dir.filePath("image.fifo");
    // Opening a FIFO for reading waits until something opens it for writing, so a program that
    // simply opened its image would hang on this one. The file type has to be looked at first.
    if (!QFile::exists(fifo) && ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        qFatal("mkfifo failed");
    const QString huge = dir.filePath("huge.bin");
    QFile big(huge);
    // One byte over the limit of 16 MiB, 16777217 bytes. resize sets the length without the test
    // having to write that much data.
    if (!big.open(QIODevice::WriteOnly) || !big.resize(16 * 1024 * 1024 + 1))
        qFatal("cannot make %s", qPrintable(huge));
    const QString usable = write_file("usable.bin", testbox::image(2));

    // Refused at once, before any port is touched.
    QTest::newRow("image is a FIFO")
        << QStringList{"--port", "@", "--image", fifo} << "" << 2 << "kest-flash: cannot read image " + fifo
        + ": not a regular file";
    QTest::newRow("inspect a FIFO")
        << QStringList{"--inspect", fifo} << "" << 2 << "kest-flash: cannot read image " + fifo
        + ": not a regular file";
    QTest::newRow("image is /dev/zero")
        << QStringList{"--port", "@", "--image", "/dev/zero"} << "" << 2
        << "kest-flash: cannot read image /dev/zero: not a regular file";
    QTest::newRow("image over the size cap")
        << QStringList{"--port", "@", "--image", huge} << "" << 2
        << "kest-flash: cannot read image " + huge + ": larger than 16 MiB, no box takes an image that size";
    // A port that cannot be had is named with the reason.
    QTest::newRow("port does not exist")
        << QStringList{"--port", "/dev/does-not-exist", "--image", usable} << "" << 1
        << "no box found: no such device";
    QTest::newRow("port held by another program")
        << QStringList{"--port", "@", "--image", usable} << "busy" << 1
        << "no box found: busy (held by another program)";
    // What fast mode cannot have caused earns no --fast hint.
    QTest::newRow("port does not exist, fast")
        << QStringList{"--port", "/dev/does-not-exist", "--image", usable, "--fast"} << "" << 1
        << "no box found: no such device";
    QTest::newRow("port held by another program, fast")
        << QStringList{"--port", "@", "--image", usable, "--fast"} << "busy" << 1
        << "no box found: busy (held by another program)";
    // A port that is no serial device says so, and is sent nothing.
    const QString regular = write_file("not-a-port", "nothing to see\n");
    QTest::newRow("port is a regular file")
        << QStringList{"--port", regular, "--image", usable} << "" << 1
        << "no box found: not a serial device (a regular file)";
    QTest::newRow("port is a directory")
        << QStringList{"--port", dir.path(), "--image", usable} << "" << 1
        << "no box found: not a serial device (a directory)";
    QTest::newRow("port is a device that is no terminal")
        << QStringList{"--port", "/dev/null", "--image", usable} << "" << 1
        << "no box found: not a serial device";
    QTest::newRow("port this user may not open")
        << QStringList{"--port", "@", "--image", usable} << "forbidden" << 1
        << "no box found: permission denied: add yourself to the dialout group "
           "(sudo usermod -aG dialout $USER) and log in again";
}

// The hold column decides how the port is spoiled before the run; with it empty, the argument
// itself is what gets refused. The box is served in either case and must see no frame.
void TestFlashCli::refused_input_is_named()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, hold);
    QFETCH(int, code);
    QFETCH(QString, error);
    // File permissions do not stop root, so the program would open the port and the expected
    // refusal would not come.
    if (hold == QLatin1String("forbidden") && ::geteuid() == 0)
        QSKIP("root opens any device");
    auto box = serve_box();
    arguments.replaceInStrings(QRegularExpression("^@$"), box->device());
    // Made for every row but opened just for "busy". QSerialPort opens a port for exclusive use,
    // and the object lives to the end of the function, so the port stays taken for the whole run.
    QSerialPort holder(box->device());
    if (hold == QLatin1String("busy"))
        QVERIFY(holder.open(QIODevice::ReadWrite));
    if (hold == QLatin1String("forbidden"))
        QVERIFY(QFile::setPermissions(box->device(), QFileDevice::Permissions()));

    // Files named on the command line are read, never written.
    QMap<QString, QByteArray> files;
    for (const QString& argument : arguments) {
        QFile file(argument);
        // isFile() comes first and must: it is false for the FIFO and for /dev/zero, where opening
        // would block or reading would have no end. Options such as "--port" name no file and drop
        // out here too.
        if (QFileInfo(argument).isFile() && file.open(QIODevice::ReadOnly))
            files.insert(argument, file.readAll());
    }

    QElapsedTimer clock;
    clock.start();
    const Run r = run_flash(arguments);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, code);
    QCOMPARE(r.err, error + QLatin1Char('\n'));
    QVERIFY(box->frames().empty());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(it.key());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), it.value());
    }
    // The exit code alone would not show a program that waited or retried before giving up, so the
    // time is checked too.
    QVERIFY2(clock.elapsed() < 10000, "refused at once, not after a wait");
}

void TestFlashCli::interrupt_stops_and_releases_the_port_data()
{
    QTest::addColumn<int>("erase_ms");
    // %1 is filled in after the run, since which block was on its way when the signal came differs
    // from run to run.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("fast");

    QTest::newRow("while erasing") << 5000 << "interrupted while erasing" << false;
    QTest::newRow("while writing") << 0 << "interrupted while writing block %1/64" << false;
    // Fast mode waits for the erase reply in one wait, which a stop request still ends.
    QTest::newRow("while erasing, fast") << 5000 << "interrupted while erasing" << true;
}

void TestFlashCli::interrupt_stops_and_releases_the_port()
{
    QFETCH(int, erase_ms);
    // Not const after fetching: the block number is put into it further down.
    QFETCH(QString, where);
    QFETCH(bool, fast);
    const QString image = write_file("sixtyfour.bin", testbox::image(64));
    // Interrupt once the box has seen the step at work. A run that a late
    // line ended before that is tried again, on the box's evidence.
    const quint8 busy = erase_ms > 0 ? boxlink::cmd_erase : boxlink::cmd_write;
    // One erase frame shows that the erase is under way. For writing, five of the 64 blocks put
    // the signal well inside the step, with many blocks still to go.
    const int frames_seen = erase_ms > 0 ? 1 : 5;
    std::unique_ptr<boxsim::PtyBox> box;
    QProcess p;
    const retry::Verdict v = retry::until_done(QStringLiteral("an update to interrupt"), [&](int) {
        box = serve_box({}, {}, std::chrono::milliseconds(erase_ms));
        QStringList arguments{"--port", box->device(), "--image", image};
        if (fast)
            arguments << "--fast";
        // The condition reads box by reference, because each try serves a fresh one; a count from
        // the box of an earlier try would let the signal go out too soon.
        return start_until(p, arguments, [&] { return box->count(busy) >= frames_seen; }, {box.get()}, 20000);
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    QVERIFY(send_signal(p, SIGINT));

    QVERIFY(p.waitForFinished(10000));
    // A run that ended in a sanitizer's report has an exit code and error output of its own, so
    // the comparisons below would say nothing about the interrupt.
    if (sanitizerexit::reported(p))
        return;
    // A normal exit together with code 130 shows that the program caught the signal and returned
    // by itself. A process killed by the signal would count as crashed here. 130 is the shell's
    // convention for SIGINT, 128 + 2.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    const int written = box->count(boxlink::cmd_write);
    if (erase_ms == 0) {
        QVERIFY(written < 64);
        // The block named is the last one sent (a late reply on a busy
        // machine may have made the worker send a block twice).
        int last_block = 0;
        // A write frame carries its target address at byte 1 of the payload. The distance from the
        // start of the application, divided by the block size, is the index from 0; the message
        // counts from 1. For an offset of 512 bytes that is 512 / 128 + 1 = 5.
        for (const boxsim::Frame& f : box->frames()) {
            if (f.good() && f.command == boxlink::cmd_write)
                last_block = int((boxlink::read_u32(f.payload, 1) - boxlink::app_address) / boxlink::block_size) + 1;
        }
        where = where.arg(last_block);
    } else {
        // An interrupt during the erase must end the update there; a block sent afterwards would
        // mean the worker went on to the next step.
        QCOMPARE(written, 0);
    }
    QCOMPARE(err, where + QLatin1Char('\n'));
    // The worker must not go on to verify an image it has not finished sending.
    QCOMPARE(box->count(boxlink::cmd_check), 0);

    // The port is free again: another program can take it.
    QSerialPort port(box->device());
    // This open fails for as long as another program holds the port, so it shows that the
    // interrupted run let go of it.
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.close();
}

void TestFlashCli::second_interrupt_ends_at_once_data()
{
    // SIGTERM (a service stopped) and SIGHUP (its terminal gone) are Ctrl-C too.
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");

    QTest::newRow("Ctrl-C twice") << int(SIGINT) << int(SIGINT);
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("SIGHUP twice") << int(SIGHUP) << int(SIGHUP);
    QTest::newRow("Ctrl-C, then SIGTERM") << int(SIGINT) << int(SIGTERM);
}

void TestFlashCli::second_interrupt_ends_at_once()
{
    QFETCH(int, first);
    QFETCH(int, second);
    // An erase of 20 s keeps the worker waiting for much longer than the signals below go on, so a
    // program that ends in time cannot have done so by finishing the step.
    auto box = serve_box({}, {}, std::chrono::milliseconds(20000));
    QProcess p;
    p.start(flash_path(),
            {"--port", box->device(), "--image", write_file("two.bin", testbox::image(2))});
    QVERIFY(p.waitForStarted());
    // Signals are sent once the erase has reached the box, when the program is known to be in the
    // middle of an update and not still starting.
    QTRY_VERIFY_WITH_TIMEOUT(box->count(boxlink::cmd_erase) >= 1, 20000);
    // Ctrl-C held down: the second comes long before the first could stop the
    // worker (two sent back to back may merge into one), so no farewell line.
    const pid_t pid = pid_t(p.processId());
    QVERIFY(pid > 0);
    // Sends first, second, first and so on, about 2 ms apart, for some five seconds at most. The
    // wait comes before each kill and ends the loop once the process is gone, so no signal goes to
    // a process number that has been given back.
    for (int i = 0; i < 2500 && !p.waitForFinished(2); ++i)
        ::kill(pid, i % 2 ? second : first);
    QCOMPARE(p.state(), QProcess::NotRunning);
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()), QString());
}

void TestFlashCli::second_writer_is_refused()
{
    // A box erasing for 5 s (its update's erase waits up to 5.7 s): another
    // kest-flash, or any Qt program, on the same port meanwhile is refused
    // and sends nothing, and the update goes on to the end.
    const QByteArray image = testbox::image(4);
    const QString file = write_file("four.bin", image);
    std::unique_ptr<boxsim::PtyBox> box;
    QProcess first;
    const retry::Verdict v = retry::until_done(QStringLiteral("an update to join"), [&](int) {
        box = serve_box({}, {}, std::chrono::milliseconds(5000));
        return start_until(first, {"--port", box->device(), "--image", file},
                           [&] { return box->count(boxlink::cmd_erase) >= 1; }, {box.get()}, 20000);
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    // Taken while the first program waits for the erase reply and sends nothing. If the count is
    // the same after the second run, that run put no frame on the line.
    const std::size_t frames = box->frames().size();

    const Run second = run_flash({"--port", box->device(), "--image", file});
    QCOMPARE(second.status, QProcess::NormalExit);
    QCOMPARE(second.code, 1);
    QCOMPARE(second.err, QStringLiteral("no box found: busy (held by another program)\n"));
    // The first program must still hold the port after the refusal: a second one that freed or
    // stole it on its way out would be caught here.
    QVERIFY(!testline::port_free(box->device()));
    QCOMPARE(box->frames().size(), frames);

    // The rest of the first update needs to run to its end before the flash is compared; the other
    // program's attempt must not have cost it a frame.
    QVERIFY(first.waitForFinished(process_timeout_ms));
    if (sanitizerexit::reported(first))
        return;
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    const QByteArray prepared = firmware::prepare_image(image).data;
    QCOMPARE(box->flash().left(prepared.size()), prepared);
    QVERIFY(box->started());
    // The counterpart of the check made during the update: once the program has ended, the port
    // can be taken again.
    QVERIFY(testline::port_free(box->device()));
}

void TestFlashCli::each_port_is_opened_once_data()
{
    QTest::addColumn<int>("boxes");
    QTest::newRow("one box") << 1;
    QTest::newRow("two boxes at once") << 2;
}

void TestFlashCli::each_port_is_opened_once()
{
    // From the probe that finds the box to its restart, kest-flash opens
    // the box's port once: nothing else can get it in between.
    QFETCH(int, boxes);
    const QByteArray image = testbox::image(4);
    const QString file = write_file("four.bin", image);
    std::vector<std::unique_ptr<boxsim::PtyBox>> served;
    // Runs parallel to served: entry i counts the opens of box i's device.
    std::vector<std::unique_ptr<OpenCount>> opens;
    const Run r = run_flash_until(
        [&] {
            // A repeated try starts from nothing. Boxes or counts left from the try before would
            // shift the indexes, and the checks below would look at the wrong run.
            served.clear();
            opens.clear();
            QStringList arguments{"--image", file};
            for (int i = 0; i < boxes; ++i) {
                served.push_back(serve_box());
                // The counter comes after its box, so that whatever the emulator does with the
                // device while starting is not counted, and before the program, which starts only
                // when this lambda has returned.
                opens.push_back(std::make_unique<OpenCount>(served.back()->device()));
                // A repeated --port hands several boxes to the same run, in the order in which
                // they were served.
                arguments << "--port" << served.back()->device();
            }
            return arguments;
        },
        [](const Run& run) { return run.code == 0; });
    QCOMPARE(r.code, 0);
    const QByteArray prepared = firmware::prepare_image(image).data;
    for (int i = 0; i < boxes; ++i) {
        QVERIFY(served[i]->started());
        QCOMPARE(served[i]->flash().left(prepared.size()), prepared);
        // Read after the program has ended, when its opens are all in the queue. A 2 would mean
        // that the port was closed after the probe and opened again for the update.
        QCOMPARE(opens[i]->opens(), 1);
    }
}

void TestFlashCli::watch_takes_a_name_under_dev()
{
    // `--watch --port pts/N`, as a unit running in / would be given ttyACM0:
    // the name the serial library opens, /dev/pts/N, is the one watched,
    // wherever kest-flash runs.
    const QByteArray image = testbox::image(4);
    const QString file = write_file("watched.bin", image);
    std::unique_ptr<boxsim::PtyBox> box;
    QProcess p;
    // The temporary directory has no pts in it, so the name below cannot be found relative to
    // where the program runs and has to be taken as one under /dev.
    p.setWorkingDirectory(dir.path());
    const retry::Verdict v = retry::until_done(QStringLiteral("a box watched by its name under /dev"), [&](int) {
        box = serve_box();
        QString name = box->device();
        name.remove(QRegularExpression("^/dev/"));
        // With --watch the program stays after an update, so the wait is for the box to have
        // started and not for the process to end. The interrupt further down is what ends it.
        return start_until(p, {"--watch", "--port", name, "--image", file}, [&] { return box->started(); },
                           {box.get()}, 30000);
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    const QByteArray prepared = firmware::prepare_image(image).data;
    QCOMPARE(box->flash().left(prepared.size()), prepared);
    QVERIFY(send_signal(p, SIGINT));
    QVERIFY(p.waitForFinished(20000));
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QStringList out = lines(QString::fromLocal8Bit(p.readAllStandardOutput()));
    // The program was given pts/N but has to report the full device name. The line may go on after
    // these words, hence startsWith and not an exact match.
    QVERIFY2(std::any_of(out.begin(), out.end(),
                         [&](const QString& line) { return line.startsWith(box->device() + ": update complete"); }),
             qPrintable("the box is named by its device:\n" + out.join('\n')));
}

void TestFlashCli::help_gives_every_exit_code()
{
    // The manual page is made from this text.
    const Run r = run_flash({"--help"});
    // The text below is matched with its line breaks, so wrapping the help differently fails this
    // test as much as changing a code's meaning does.
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains(
                 "Exit codes: 0 every box asked for was updated (with --verify: holds the image),\n"
                 "or --list or --inspect done; 1 at least one failed or (--verify) does not hold\n"
                 "the image; 2 bad option, unusable image, --log directory that cannot be made or\n"
                 "--metrics file that cannot be written (nothing sent to any box); 130 interrupted."),
             qPrintable(r.out));
}

void TestFlashCli::manual_lists_every_option()
{
    // The manual's option table and --help (whose lines the manual page is
    // made from) name the same options with the same argument names.
    QFile manual(QStringLiteral(KEST_FLASH_MANUAL));
    // The manual's path is a macro set when the test is built, so the file has to be there when
    // the test runs; its name is printed when it cannot be opened.
    QVERIFY2(manual.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(manual.fileName()));
    QStringList in_manual;
    // Matches a table row whose first cell is an option in backquotes. Group 1 is the option,
    // group 2 its argument with the space before it, and group 4 a second option in the same cell.
    // Prose and table headings do not match and are skipped.
    const QRegularExpression manual_row(QStringLiteral("^\\| `(--[a-z-]+)( [^`]+)?`(, `(--[a-z-]+)`)? \\|"));
    for (const QString& line : QString::fromUtf8(manual.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = manual_row.match(line);
        if (!m.hasMatch())
            continue;
        // --inspect's [FILE] is the positional argument, which --help lists apart.
        const QString value = m.captured(2) == QLatin1String(" [FILE]") ? QString() : m.captured(2);
        // The captured argument still has its leading space, so the two parts join to the form
        // "--image FILE" without anything between them.
        in_manual << m.captured(1) + value;
        if (!m.captured(4).isEmpty())
            in_manual << m.captured(4);
    }
    const Run r = run_flash({"--help"});
    QCOMPARE(r.code, 0);
    QStringList in_help;
    // Matches lines indented by exactly two spaces, which leaves out the continuation lines of a
    // description. Short forms such as "-h, " are passed over, group 1 is the long option and
    // group 2 the argument's name without its angle brackets.
    const QRegularExpression help_line(QStringLiteral("^  (?:-[a-zA-Z?], )*(--[a-z-]+)(?: <([^>]+)>)?"));
    for (const QString& line : lines(r.out)) {
        const QRegularExpressionMatch m = help_line.match(line);
        // Qt's own --help-all, for its platform options, is no option of ours.
        if (m.hasMatch() && m.captured(1) != QLatin1String("--help-all"))
            in_help << m.captured(1) + (!m.captured(2).isEmpty() ? QStringLiteral(" ") + m.captured(2) : QString());
    }
    // The two texts may list the options in different orders, so both lists are sorted. Duplicates
    // are kept: an option listed twice on one side shows up as a difference.
    in_manual.sort();
    in_help.sort();
    // Without this, two patterns that both stopped matching would give two empty lists, and the
    // comparison below would pass.
    QVERIFY2(in_help.size() > 10, qPrintable(r.out));
    QCOMPARE(in_manual.join(QStringLiteral(", ")), in_help.join(QStringLiteral(", ")));
}

// Which ports exist depends on the machine, so the test checks the form of the output: either the
// one line for none, or lines of six fields separated by tabs.
void TestFlashCli::list_ports()
{
    const Run r = run_flash({"--list"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 0);
    const QStringList out = lines(r.out);
    QVERIFY(!out.isEmpty());
    if (out != QStringList{"no serial ports found"}) {
        for (const QString& line : out)
            QVERIFY2(line.split(QLatin1Char('\t')).size() == 6, qPrintable(line));
    }
    // Qt's own warnings usually start with the name of a class, such as QSerialPort, so a leading
    // Q gives them away. Other lines on standard error are allowed.
    for (const QString& line : lines(r.err))
        QVERIFY2(!line.startsWith(QLatin1String("Q")), qPrintable(line)); // no Qt warnings
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFlashCli)
#include "tst_flashcli.moc"
