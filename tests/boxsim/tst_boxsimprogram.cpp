/*
 * Runs the simulator as a child process and checks what its user sees: the device path, the log,
 * the exit code and the error text. Two tests wait for the serving line and then end the program
 * through standard input or SIGTERM; the others pass options on which it must exit by itself.
 * Apart from the first line, which start_serving consumes, output is read after the process has
 * finished. Each test skips its remaining checks when sanitizerexit::reported returns true.
 */
#include "boxlink.h"
#include "ptyclient.h"
#include "sanitizerexit.h"

#include <QProcess>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr int patience_ms = 5000; // only a hang runs into it
// The same limit in the type PtyClient::read takes; the QProcess waits take plain milliseconds.
constexpr std::chrono::milliseconds patience{patience_ms};

// The build must define the macro as a string literal, because QStringLiteral needs one at compile
// time.
const QString program = QStringLiteral(KEST_BOXSIM_PATH);

// Starts the program and returns the device path from its first line.
QString start_serving(QProcess& sim, const QStringList& options)
{
    sim.start(program, options);
    if (!sim.waitForStarted(patience_ms))
        return QString();
    // Output can arrive in pieces, so this waits until a whole line is buffered. The limit applies
    // to each wait, not to the sum, and an exit before the line is complete also ends in an empty
    // path.
    while (!sim.canReadLine()) {
        if (!sim.waitForReadyRead(patience_ms))
            return QString();
    }
    const QString first = QString::fromLocal8Bit(sim.readLine()).trimmed();
    const QString prefix = QStringLiteral("kest-boxsim: serving a box on ");
    return first.startsWith(prefix) ? first.mid(prefix.size()) : QString();
}

} // namespace

class TestBoxSimProgram : public QObject
{
    Q_OBJECT

private slots:
    void serves_a_box_until_input_ends();
    void stops_on_sigterm();
    void rejects_bad_options_data();
    void rejects_bad_options();
    void help_documents_every_option();
};

void TestBoxSimProgram::serves_a_box_until_input_ends()
{
    QProcess sim;
    const QString device = start_serving(sim, {QStringLiteral("--fault"), QStringLiteral("info:silent")});
    QVERIFY(device.startsWith(QLatin1String("/dev/pts/")));
    {
        PtyClient host(device);
        QVERIFY(host.is_open());
        QVERIFY(host.send(boxlink::probe_frame()));
        QCOMPARE(host.read(boxlink::probe_answer_size, patience),
                 QByteArray::fromHex("A5 21 03 01 00 00 25"));
        QVERIFY(host.send(boxlink::adhead(boxlink::build_frame(boxlink::cmd_info))));
        // Silence can only be shown by waiting. The probe's answer was read in full above, so any
        // byte arriving now would belong to the info command.
        QVERIFY(host.read(1, 200ms).isEmpty());
    }
    // Closing the pipe gives the program end of input, which is what must stop it here.
    sim.closeWriteChannel();
    QVERIFY(sim.waitForFinished(patience_ms));
    if (sanitizerexit::reported(sim))
        return;
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    const QString log = QString::fromLocal8Bit(sim.readAllStandardOutput());
    QVERIFY2(log.contains(QLatin1String("] test -> answered\n")), qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("] info -> no reply [fault: silent]\n")), qPrintable(log));
    // The silenced info command still counts as received: probe plus info makes 2. Matching at the
    // end also proves that nothing is logged after the summary.
    QVERIFY2(log.endsWith(QLatin1String("kest-boxsim: end of input; 2 frames received, 0 blocks written, "
                                        "checksum confirmed: no, started: no\n")),
             qPrintable(log));
    QVERIFY(sim.readAllStandardError().isEmpty());
}

void TestBoxSimProgram::stops_on_sigterm()
{
    QProcess sim;
    QVERIFY(!start_serving(sim, {QStringLiteral("--no-stdin")}).isEmpty());
    sim.closeWriteChannel(); // ignored with --no-stdin
    // The wait has to time out: the program must still be running when the signal is sent, or its
    // exit would prove nothing about SIGTERM.
    QVERIFY(!sim.waitForFinished(200));
    sim.terminate();
    QVERIFY(sim.waitForFinished(patience_ms));
    if (sanitizerexit::reported(sim))
        return;
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(sim.readAllStandardOutput().contains("kest-boxsim: SIGTERM; 0 frames received"));
}

void TestBoxSimProgram::rejects_bad_options_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("unknown fault kind") << QStringList{"--fault", "write:explode"};
    QTest::newRow("short identity") << QStringList{"--identity", "SHORT"};
    QTest::newRow("erase time without unit sense") << QStringList{"--erase-time", "soon"};
    QTest::newRow("zero flash") << QStringList{"--flash-size", "0"};
    QTest::newRow("vanish after no block") << QStringList{"--vanish-after-block", "0"};
    QTest::newRow("restart away for no duration") << QStringList{"--restart-away", "soon"};
    // --return-link needs both --link and --restart-away; this row and the next leave out one of
    // them each.
    QTest::newRow("return link without a restart") << QStringList{"--link", "/tmp/a", "--return-link", "/tmp/b"};
    QTest::newRow("return link without a link") << QStringList{"--restart-away", "1s", "--return-link", "/tmp/b"};
    QTest::newRow("unknown option") << QStringList{"--bogus"};
    QTest::newRow("stray argument") << QStringList{"/dev/ttyUSB0"};
}

void TestBoxSimProgram::rejects_bad_options()
{
    QFETCH(QStringList, options);
    QProcess sim;
    sim.start(program, options);
    QVERIFY(sim.waitForFinished(patience_ms));
    if (sanitizerexit::reported(sim))
        return;
    // Exit code 2 marks a usage error. The message belongs on standard error alone, so a reader of
    // standard output never meets it where the serving line would be.
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
    QVERIFY(sim.readAllStandardError().startsWith("kest-boxsim: "));
}

void TestBoxSimProgram::help_documents_every_option()
{
    QProcess sim;
    sim.start(program, {QStringLiteral("--help")});
    QVERIFY(sim.waitForFinished(patience_ms));
    if (sanitizerexit::reported(sim))
        return;
    QCOMPARE(sim.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(sim.readAllStandardOutput());
    // The list is kept by hand, so a new option is covered only once it is added here. The first
    // term not found stops the test and is itself the failure message.
    for (const char* term : {"--identity", "--flash-size", "--erase-time", "--fault", "--vanish-after-block",
                             "--restart-away", "--link", "--return-link", "--verbose", "--no-stdin", "--help", "silent", "late=T", "split=K", "corrupt=B",
                             "refuse[=S]", "identity=ID", "vanish", "@block=J", "@nth=N", "@times=N"})
        QVERIFY2(help.contains(QLatin1String(term)), term);
}

QTEST_GUILESS_MAIN(TestBoxSimProgram)
#include "tst_boxsimprogram.moc"
